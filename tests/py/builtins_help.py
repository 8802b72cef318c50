# help(): the welcome text and an object's table; zorvan.const hands its argument back.
# (The module list of help("modules") changes with every module added, so it is not pinned.)
help()
import zorvan
help(zorvan)
print(zorvan.const(42), zorvan.const("s"))
