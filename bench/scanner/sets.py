#!/usr/bin/env python3
"""Sets of scanner cases: several seeds per config, split into a tuning set
(looked into while choosing thresholds) and a held-out set (only scored).

    sets.py list   CONFIG... [--set tuning|heldout|all]
    sets.py make   CONFIG... [--set S] [--seeds 1,4]
    sets.py scan   CONFIG... [--set S] [--seeds ...] [--label L] [-- SCANNER OPTIONS]
    sets.py report CONFIG... [--set S] [--seeds ...] [--label L] [--json]

CONFIG is a name in bench/scanner/configs (standard, hard, transforms, ...)
or a path. Variant k of a config has seed `seed + 1000*k`, pool seed
`pool.seed + k` and 80 % of the pool (other media in every case); k = 1..3
are the tuning set, k = 4..6 the held-out set (SEEDS below). Variant 0, the
config as it is, is the reference case the scanner was tuned on before these
sets existed; it belongs to neither.

Cases go to $SETS (default /tmp/bench-out/sets)/NAME-sK, scanner outputs to
$SETS/runs/LABEL/NAME-sK.out (LABEL default "current"). Scanner: $QUELLARY
(default build/app/quellary), FFmpeg: $FFMPEG (default ffmpeg on PATH).
The report pools every case of a set: per-type precision, recall and F1
(score.py's rule: one-to-one, IoU >= 0.5 on whole seconds), the lowest F1 of
any case, recall per transformation, false positives by cause and start errors.
"""
import copy
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import score  # noqa: E402  (the shared scorer, copied beside this file)

SEEDS = {"tuning": [1, 2, 3], "heldout": [4, 5, 6]}
POOL_FRACTION = 0.8
TYPES = ("video", "photo", "audio")

# Transform keys that name a treatment (others are its parameters).
TAG_KEYS = ("aspect", "hflip", "eq", "lowerthird", "logo", "voiceover", "bw", "grade", "blur", "sharpen",
            "noise", "rotate", "bitrate_k", "translucent", "speed", "interlace", "fps_convert", "short", "under")


def variant(cfg, k):
    """Config of variant k: other content seed and another 80 % of the pool."""
    out = copy.deepcopy(cfg)
    if k == 0:
        return out
    name = out.get("name", "case")
    out["name"] = "%s-s%d" % (name, k)
    out["seed"] = cfg["seed"] + 1000 * k
    pool = dict(out.get("pool", {}))
    pool["seed"] = pool.get("seed", 0) + k
    pool["fraction"] = min(pool.get("fraction", 1.0), POOL_FRACTION)
    out["pool"] = pool
    return out


def tags(occ):
    """Transformations of one true occurrence, e.g. ['main:crop', 'hflip', 'speed'];
    'fps_convert' and 'interlace' are named with their mode, a bitrate as 'lowbitrate'."""
    tr = occ.get("transform", {})
    out = ["main:%s" % tr.get("main")]
    for k in TAG_KEYS:
        v = tr.get(k)
        if v in (None, False):
            continue
        if k in ("fps_convert", "interlace"):
            out.append("%s:%s" % (k, v))
        elif k == "bitrate_k":
            out.append("lowbitrate")
        else:
            out.append(k)
    return out


def fp_causes(truth, preds, matched_p):
    """Why each unmatched prediction is wrong: 'unknown' (no such asset), 'distractor',
    'near_miss' (overlaps near-miss content similar to that asset), 'timing' (overlaps a
    use of that asset but IoU < 0.5, or a second block on one use), 'wrong_place'."""
    roles = {a["displayName"]: a.get("role") for a in truth["assets"]}
    out = {"unknown": 0, "distractor": 0, "near_miss": 0, "timing": 0, "wrong_place": 0}
    for i, p in enumerate(preds):
        if i in matched_p:
            continue
        p0, p1 = p["start"], p["start"] + max(p["duration"], 1.0)
        if p["asset"] not in roles:
            out["unknown"] += 1
        elif roles[p["asset"]] == "distractor":
            out["distractor"] += 1
        elif any(n["similar_to"] == p["asset"] and score.iou(n["start"], n["end"], p0, p1) > 0
                 for n in truth.get("near_misses", [])):
            out["near_miss"] += 1
        elif any(o["asset"] == p["asset"] and score.iou(o["start"], o["end"], p0, p1) > 0
                 for o in truth["occurrences"]):
            out["timing"] += 1
        else:
            out["wrong_place"] += 1
    return out


def case_figures(name, truth, preds, thr=0.5):
    """One case's counts for pooling: per type tp/pred/true (as score.score), loose tp,
    hits and totals per transformation, false positives by cause, start errors."""
    res = score.score(truth, preds, thr)
    occ = truth["occurrences"]
    m = score.match(occ, preds, thr)
    loose = score.match(occ, preds, 0.0)
    hit = {ti for ti, _, _ in m}
    by_tag = {}
    for i, o in enumerate(occ):
        for t in tags(o):
            b = by_tag.setdefault(o["type"] + " " + t, [0, 0])
            b[0] += i in hit
            b[1] += 1
    starts = [{"type": occ[ti]["type"], "err": preds[pi]["start"] - occ[ti]["start"], "asset": occ[ti]["asset"],
               "case": name, "true_start": occ[ti]["start"]} for ti, pi, _ in m]
    loose_tp = {mt: sum(1 for ti, _, _ in loose if occ[ti]["type"] == mt) for mt in TYPES}
    return {"name": name, "per_type": {mt: {k: res["per_type"][mt][k] for k in ("n_true", "n_pred", "tp", "f1")}
                                       for mt in TYPES},
            "loose_tp": loose_tp, "by_tag": by_tag, "fp": fp_causes(truth, preds, {pi for _, pi, _ in m}),
            "starts": starts, "missed": res["missed"]}


def pool_figures(cases):
    """Pools case_figures over a set: per-type P/R/F1 and loose recall, the lowest
    per-case F1 of each type (cases with nothing of that type, true or predicted, are
    skipped), recall per transformation, false positives by cause, start errors."""
    out = {"cases": [c["name"] for c in cases], "per_type": {}, "by_tag": {}, "fp": {}, "starts": {},
           "case_f1": {c["name"]: {mt: c["per_type"][mt]["f1"] for mt in TYPES} for c in cases}}
    for mt in TYPES:
        tp = sum(c["per_type"][mt]["tp"] for c in cases)
        npred = sum(c["per_type"][mt]["n_pred"] for c in cases)
        ntrue = sum(c["per_type"][mt]["n_true"] for c in cases)
        p, r, f = score.prf(tp, npred, ntrue)
        seen = [(c["per_type"][mt]["f1"], c["name"]) for c in cases
                if c["per_type"][mt]["n_true"] or c["per_type"][mt]["n_pred"]]
        worst = min(seen) if seen else (None, None)
        loose = sum(c["loose_tp"][mt] for c in cases)
        out["per_type"][mt] = {"n_true": ntrue, "n_pred": npred, "tp": tp, "precision": p, "recall": r, "f1": f,
                               "min_f1": worst[0], "min_case": worst[1],
                               "loose_recall": loose / ntrue if ntrue else None}
    for c in cases:
        for k, (h, n) in c["by_tag"].items():
            b = out["by_tag"].setdefault(k, [0, 0])
            b[0] += h
            b[1] += n
        for k, v in c["fp"].items():
            out["fp"][k] = out["fp"].get(k, 0) + v
    errs = [s for c in cases for s in c["starts"]]
    for mt in TYPES + ("all",):
        e = [s for s in errs if mt == "all" or s["type"] == mt]
        within = sum(1 for s in e if abs(s["err"]) <= 1.0)
        worst = sorted(e, key=lambda s: -abs(s["err"]))[:3]
        out["starts"][mt] = {"n": len(e), "within_1s": within, "share": within / len(e) if e else None,
                             "worst": [{k: s[k] for k in ("err", "asset", "case", "true_start")} for s in worst]}
    return out


def fmt(x, nd=3):
    return "-" if x is None else "%.*f" % (nd, x)


def print_report(label, fig):
    print("== %s: %d cases (%s)" % (label, len(fig["cases"]), ", ".join(fig["cases"])))
    print("%-6s %5s %5s %4s %9s %7s %6s %7s  %s" % ("type", "true", "pred", "tp", "precision", "recall", "F1",
                                                   "loose R", "lowest F1 (case)"))
    for mt in TYPES:
        r = fig["per_type"][mt]
        print("%-6s %5d %5d %4d %9s %7s %6s %7s  %s (%s)" % (mt, r["n_true"], r["n_pred"], r["tp"], fmt(r["precision"]),
                                                           fmt(r["recall"]), fmt(r["f1"]), fmt(r["loose_recall"], 2),
                                                           fmt(r["min_f1"]), r["min_case"] or "-"))
    print("per case F1 (video / photo / audio): " + "; ".join(
        "%s %s" % (n, " / ".join(fmt(f[mt], 2) for mt in TYPES)) for n, f in fig["case_f1"].items()))
    print("recall per transformation (found/uses; worst first within a type):")
    for mt in TYPES:
        items = [(k.split(" ", 1)[1], h, n) for k, (h, n) in fig["by_tag"].items() if k.startswith(mt + " ")]
        items.sort(key=lambda x: (x[1] / x[2], x[0]))
        if items:
            print("  %-5s %s" % (mt, ", ".join("%s %d/%d" % x for x in items)))
    f = fig["fp"]
    print("false positives: distractor %d, near miss %d, timing (on its use, IoU < 0.5) %d, wrong place %d, unknown name %d"
          % (f.get("distractor", 0), f.get("near_miss", 0), f.get("timing", 0), f.get("wrong_place", 0), f.get("unknown", 0)))
    for mt in TYPES + ("all",):
        s = fig["starts"][mt]
        if not s["n"]:
            continue
        worst = "; ".join("%+.2f s %s (%s)" % (w["err"], w["asset"], w["case"]) for w in s["worst"] if abs(w["err"]) > 1.0)
        print("starts within 1 s: %-5s %d of %d (%s)%s" % (mt, s["within_1s"], s["n"], fmt(s["share"] and 100 * s["share"], 1) + " %",
                                                           "; worst " + worst if worst else ""))


# ---------------------------------------------------------------- commands

def load_config(arg):
    path = arg if os.path.exists(arg) else os.path.join(HERE, "configs", arg + ".json")
    with open(path) as f:
        cfg = json.load(f)
    cfg.setdefault("name", os.path.splitext(os.path.basename(path))[0])
    return cfg


def chosen_seeds(opts):
    if opts.get("seeds"):
        return [int(x) for x in opts["seeds"].split(",")]
    s = opts.get("set", "all")
    return SEEDS["tuning"] + SEEDS["heldout"] if s == "all" else SEEDS[s]


def set_of(k):
    return next((s for s, ks in SEEDS.items() if k in ks), "reference")


def cases(configs, opts):
    root = os.environ.get("SETS", "/tmp/bench-out/sets")
    for c in configs:
        cfg = load_config(c)
        for k in chosen_seeds(opts):
            v = variant(cfg, k)
            yield v, os.path.join(root, v["name"]), k


def parse(argv):
    opts, names, rest = {}, [], []
    it = iter(argv)
    for a in it:
        if a == "--":
            rest = list(it)
            break
        if a in ("--set", "--seeds", "--label"):
            opts[a[2:]] = next(it)
        elif a == "--json":
            opts["json"] = True
        else:
            names.append(a)
    return opts, names, rest


def main(argv):
    if len(argv) < 3 or argv[1] not in ("list", "make", "scan", "report"):
        print(__doc__.strip())
        return 2
    cmd = argv[1]
    opts, names, rest = parse(argv[2:])
    root = os.environ.get("SETS", "/tmp/bench-out/sets")
    label = opts.get("label", "current")
    if cmd == "list":
        for v, d, k in cases(names, opts):
            print("%-8s %-16s seed %-6d pool seed %d  %s" % (set_of(k), v["name"], v["seed"], v["pool"]["seed"], d))
        return 0
    if cmd == "make":
        for v, d, k in cases(names, opts):
            if os.path.exists(os.path.join(d, "truth.json")):
                print("have %s" % d)
                continue
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "config.json"), "w") as f:
                json.dump(v, f, indent=1)
            rc = subprocess.call([sys.executable, os.path.join(HERE, "make_case.py"), os.path.join(d, "config.json"), d])
            if rc:
                print("make_case failed for %s" % d, file=sys.stderr)
                return rc
        return 0
    if cmd == "scan":
        q = os.environ.get("QUELLARY") or os.path.join(HERE, "..", "..", "build", "app", "quellary")
        ff = os.environ.get("FFMPEG") or shutil.which("ffmpeg")
        out = os.path.join(root, "runs", label)
        os.makedirs(out, exist_ok=True)
        for v, d, k in cases(names, opts):
            if not os.path.exists(os.path.join(d, "truth.json")):
                print("no case at %s (sets.py make first)" % d, file=sys.stderr)
                continue
            t0 = time.time()
            with open(os.path.join(out, v["name"] + ".out"), "w") as so, open(os.path.join(out, v["name"] + ".err"), "w") as se:
                rc = subprocess.call([q, "--broadcast", os.path.join(d, "broadcast.mp4"), "--manifest",
                                      os.path.join(d, "manifest.json"), "--ffmpeg", ff] + rest, stdout=so, stderr=se)
            print("%s: exit %d, %.1f s" % (v["name"], rc, time.time() - t0))
        return 0
    # report
    per_set = {}
    for v, d, k in cases(names, opts):
        outp = os.path.join(root, "runs", label, v["name"] + ".out")
        if not (os.path.exists(os.path.join(d, "truth.json")) and os.path.exists(outp)):
            print("skipped %s: no case or no scanner output" % v["name"], file=sys.stderr)
            continue
        with open(os.path.join(d, "truth.json")) as f:
            truth = json.load(f)
        preds, _ = score.read_prediction(outp)
        per_set.setdefault((v["name"].rsplit("-s", 1)[0], set_of(k)), []).append(case_figures(v["name"], truth, preds))
    figs = {"%s %s" % key: pool_figures(cs) for key, cs in sorted(per_set.items())}
    if opts.get("json"):
        print(json.dumps(figs, indent=1))
    else:
        for key, fig in figs.items():
            print_report(key, fig)
            print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
