from . import RUNS
import half.ok
RUNS.append("broken")
STARTED = True
raise ValueError("broken half-way")
