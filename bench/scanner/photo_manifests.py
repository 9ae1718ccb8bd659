#!/usr/bin/env python3
"""Photo-only manifests of growing size against one broadcast, to see how the
photo matcher's cost grows with the number of photos.

    bench/scanner/photo_manifests.py BROADCAST_CASE OUT [PHOTO_CASE...] [--counts 10,100]

Each manifest holds BROADCAST_CASE's own photos first (the ones it shows),
then the photos of the other cases, then pool pictures that appear nowhere in
BROADCAST_CASE (not as a photo, clip source or near miss), then those pool
pictures turned upside down and mirrored (written to OUT/upside_down/ and
OUT/mirrored/ with FFmpeg): distractors the matcher cannot place. The
smaller manifest is the start of the larger one. Writes OUT/photos-N.json;
score with score.py against BROADCAST_CASE/truth.json (photo line), and
compare the CPU seconds of the scans (earlier runs: docs/log/scanner/).
"""
import argparse
import json
import os
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("broadcast_case")
    ap.add_argument("out")
    ap.add_argument("photo_cases", nargs="*")
    ap.add_argument("--counts", default="10,100")
    ap.add_argument("--pool", default=os.environ.get("BENCH_POOL", "/tmp/bench-out/pool"))
    args = ap.parse_args()
    counts = [int(c) for c in args.counts.split(",")]
    for turn in ("upside_down", "mirrored"):
        os.makedirs(os.path.join(args.out, turn), exist_ok=True)

    truth_text = open(os.path.join(args.broadcast_case, "truth.json")).read()
    photos, seen = [], set()

    def add(name, path):
        real = os.path.realpath(path)
        if real not in seen:
            seen.add(real)
            photos.append({"displayName": name, "id": "p%03d" % len(photos), "mediatype": "photo", "path": path})

    def stem_of(path):
        return os.path.splitext(os.path.basename(path))[0].split("_", 1)[-1]

    for a in json.load(open(os.path.join(args.broadcast_case, "manifest.json")))["assets"]:
        if a["mediatype"] == "photo":
            add(a["displayName"], a["path"])
    # Other cases' photos, unless the broadcast shows that picture in any way.
    for case in args.photo_cases:
        for a in json.load(open(os.path.join(case, "truth.json")))["assets"]:
            if a["mediatype"] == "photo" and stem_of(a["source"]["file"]) not in truth_text:
                add(a["displayName"] + " (" + os.path.basename(case) + ")", a["path"])
    pool = []
    for line in open(os.path.join(args.pool, "index.tsv")):
        kind, rel = line.split("\t")[:2]
        stem = stem_of(rel)
        if kind == "photo" and stem not in truth_text:
            pool.append((stem, os.path.join(args.pool, rel)))
    for stem, path in pool:
        add("Pool " + stem, path)
    for turn, vf in (("upside_down", "vflip,hflip"), ("mirrored", "hflip")):
        for stem, path in pool:
            if len(photos) >= max(counts):
                break
            turned = os.path.join(args.out, turn, stem + os.path.splitext(path)[1])
            if not os.path.exists(turned):
                subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "file:" + path, "-vf", vf,
                                "-frames:v", "1", turned], check=True)
            add(turn.replace("_", " ").capitalize() + " " + stem, turned)
    broadcast = json.load(open(os.path.join(args.broadcast_case, "manifest.json")))["broadcast"]
    for n in counts:
        if n > len(photos):
            sys.exit("only %d photos available, %d wanted" % (len(photos), n))
        path = os.path.join(args.out, "photos-%d.json" % n)
        json.dump({"assets": photos[:n], "broadcast": broadcast}, open(path, "w"), indent=1)
        print(path, n, "photos")


if __name__ == "__main__":
    main()
