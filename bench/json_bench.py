# tessra-run: --port-heap 2M
# json: dumps and loads of a document of about 100 KB (1000 records), four rounds. The document and its text
# together need more than the board's 188 KB heap, hence the larger port heap.
import json

RECORDS = 1000
ROUNDS = 4

doc = {
    "device": "logger-7",
    "records": [{"id": i, "name": "item%05d" % i, "tags": ["t%d" % (i % 7), "grp"], "value": i * 37 % 1000,
                 "ok": i % 3 == 0, "note": None if i % 5 else "check \"this\"\n"} for i in range(RECORDS)],
}

total = 0
for r in range(ROUNDS):
    text = json.dumps(doc)
    back = json.loads(text)
    recs = back["records"]
    total += len(text) + len(recs) + sum(rec["value"] for rec in recs) + sum(rec["ok"] for rec in recs)
    total += (back == doc)
    doc["records"][r]["value"] += 1
print("checksum", len(text), total)
