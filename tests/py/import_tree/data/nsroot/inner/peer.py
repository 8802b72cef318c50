PEER = "peer+"
