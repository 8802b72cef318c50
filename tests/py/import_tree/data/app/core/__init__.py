from . import engine
from .engine import run as run_it
from .. import util
from ..util.helpers import twice
import app
app.TRACE.append(__name__)
