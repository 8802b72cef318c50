from ..util.helpers import twice
from ..util import helpers as h


def run():
    return twice(21), h.__name__
