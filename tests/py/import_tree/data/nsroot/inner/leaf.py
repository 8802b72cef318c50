from . import peer
from .. import top
LEAF = peer.PEER + top.TOP
