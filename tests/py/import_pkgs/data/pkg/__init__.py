NAME = __name__
from . import a
