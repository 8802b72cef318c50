import sys
SEEN = "failing" in sys.modules
raise RuntimeError("failing on purpose")
