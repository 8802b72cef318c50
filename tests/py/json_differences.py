# json: where this system deliberately differs from CPython. The decoder is lenient (commas
# and colons carry no meaning, either bracket closes a container), non-ASCII text is written
# as UTF-8, load() reads through readinto() one byte at a time, and lone surrogates are
# refused rather than kept.
import json

print(json.loads("[1 2 3]"))
print(json.loads('{"a" 1}'))
print(json.loads("[1,]"))
print(json.loads("[1}"))
print(json.dumps("\u00e9"))
for bad in ['"\\ud800"', '"\\udc00"', '"\\ud800\\u0041"', "{[1]: 2}", '{"a"}']:
    try:
        json.loads(bad)
    except ValueError as e:
        print("ValueError", e)
try:
    json.dumps({(1, "x"): 2})
except TypeError as e:
    print("TypeError", e)
try:
    json.dumps(b"x")
except TypeError as e:
    print("TypeError", e)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def readinto(self, buf):
        n = min(len(buf), len(self.data) - self.pos)
        buf[0:n] = self.data[self.pos : self.pos + n]
        self.pos += n
        return n


r = Reader(b'{"a":1}{"b":2}[3]')
print(json.load(r), json.load(r), json.load(r))
