from .helpers import twice as t
from .missing_module import nothing
