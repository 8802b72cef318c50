from . import RUNS
RUNS.append("ok")
