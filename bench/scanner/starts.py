"""Start errors of matched blocks: pairs each predicted block with the true
occurrence of the same asset it overlaps most (IoU >= 0.5 on whole seconds,
as score.py) and prints per media type how many matched starts lie within
1 s of the exact true start, and the worst ones.

    python3 starts.py TRUTH.json SCANNER_STDOUT
"""
import json
import sys


def hms(text):
    h, m, s = (int(x) for x in text.split(":"))
    return h * 3600 + m * 60 + s


def main(truth_path, out_path):
    truth = json.load(open(truth_path))
    blocks = []
    for line in open(out_path):
        try:
            j = json.loads(line)
        except ValueError:
            continue
        if j.get("type") == "result":
            blocks = j.get("data") or []
    used = set()
    per_type = {}
    worst = []
    for b in blocks:
        s = hms(b["start"])
        e = s + max(1, int(b["duration"]))
        best, best_iou = None, 0.0
        for k, o in enumerate(truth["occurrences"]):
            if o["asset"] != b["asset"] or k in used:
                continue
            ts, te = int(o["start"] + 0.5), int(o["end"] + 0.5)
            inter = max(0, min(e, te) - max(s, ts))
            union = max(e, te) - min(s, ts)
            iou = inter / union if union else 0
            if iou > best_iou:
                best, best_iou = k, iou
        if best is None or best_iou < 0.5:
            continue
        used.add(best)
        o = truth["occurrences"][best]
        err = s - o["start"]
        t = per_type.setdefault(o["type"], [0, 0])
        t[0] += 1
        t[1] += abs(err) <= 1.0
        worst.append((abs(err), err, b["asset"], o["start"]))
    for t, (n, ok) in sorted(per_type.items()):
        print("starts within 1 s: %-5s %d of %d (%.0f %%)" % (t, ok, n, 100.0 * ok / n))
    for a, err, asset, start in sorted(worst, reverse=True)[:3]:
        if a > 1.0:
            print("  start off by %+.2f s: %s (true start %.2f)" % (err, asset, start))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
