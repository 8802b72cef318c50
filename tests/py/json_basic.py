# json: decoding and encoding where this system and CPython agree. Dicts are shown with
# sorted keys, since the two keep different orders.
import json


def show(v):
    if isinstance(v, dict):
        return "{" + ", ".join(repr(k) + ": " + show(v[k]) for k in sorted(v, key=repr)) + "}"
    if isinstance(v, list):
        return "[" + ", ".join(show(x) for x in v) + "]"
    return repr(v)


for text in [
    "[1, 2, 3]",
    '{"a": 1, "b": [true, false, null], "c": {"d": []}}',
    " 7 ",
    "1e3",
    "-0",
    "-2.5E+2",
    "0.5",
    '"\\u00e9"',
    '"\\u00E9x"',
    '"\\ud83d\\ude00"',
    '"a\\"b\\\\c\\/d\\n\\t\\r\\b\\f"',
    "123456789012345678901234567890",
    "[[[[]]]]",
    "{}",
    '"\xe2\x82\xac"',
]:
    print(show(json.loads(text)))
print(show(json.loads(b'{"k": [1, 2.5]}')))
print(show(json.loads(bytearray(b"[null]"))))
print(len(json.loads('"\\u00e9"')))

for v in [
    {"a": [1, 2.5, None, True]},
    [1, "x"],
    'a"b\n',
    "\x01\x1f",
    "back\\slash",
    (1, 2),
    {1: 2},
    {"k": (3, [4])},
    1.5,
    -3,
    2**70,
    None,
    False,
    {},
    [],
    (),
]:
    print(json.dumps(v))
print(json.dumps({"a": [1, 2.5, None, True]}, separators=(",", ":")))
print(json.dumps([1, {"b": 2}], separators=(";", "=")))

for bad in ["", "1 2", "[1", '{"a": [', "tru", "nul", '"abc', "01", "1.", "-", "[1] x", "]"]:
    try:
        json.loads(bad)
        print("no error", repr(bad))
    except ValueError:
        print("ValueError", repr(bad))
for bad in [b"x", {1, 2}, [bytearray(1)]]:
    try:
        json.dumps(bad)
    except TypeError:
        print("TypeError")

# A round trip through the text keeps every value.
doc = {"name": "tessra", "list": [1, -2, 0.25, None, True, "s\u00e9"], "nested": {"x": [[]]}}
print(show(json.loads(json.dumps(doc))) == show(doc))
