WHICH = "source"
