WHICH = "file beside the directory"
