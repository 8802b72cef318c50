# msgpack: pack and unpack of a document of about 10 KB through a byte stream, 40 rounds (no floats: their width differs).
import io
import msgpack

RECORDS = 150
ROUNDS = 40

doc = {
    "device": "logger-7",
    "blob": bytes(range(256)) * 4,
    "records": [{"id": i, "name": "item%05d" % i, "big": i * 100003 - 2**29, "tags": ["t%d" % (i % 7), "grp"],
                 "ok": i % 3 == 0, "note": None} for i in range(RECORDS)],
}

total = 0
for r in range(ROUNDS):
    stream = io.BytesIO()
    msgpack.pack(doc, stream)
    data = stream.getvalue()
    back = msgpack.unpack(io.BytesIO(data))
    recs = back["records"]
    # The packed length is left out: integer encodings may differ in width between packers.
    total += sum(rec["big"] & 0xFFFF for rec in recs) + sum(rec["id"] for rec in recs) + len(back["blob"]) + (back == doc)
    doc["records"][r]["id"] += 1000
print("checksum", len(recs), total)
