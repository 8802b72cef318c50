from .. import a as parent_a
from . import b
SUM = parent_a.VAL + b.Y
