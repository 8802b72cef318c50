TRACE = [__name__]
