#!/usr/bin/env python3
"""Manifest of many recordings for measuring the audio matcher's cost.

    bench/scanner/audio_manifest.py CASE_DIR OUT_DIR [--total 100] [--seconds 45] [--case-recordings N]

Writes OUT_DIR/manifest.json: the case's audio recordings first (so that
`quellary_audio_probe --limit-assets N` keeps N of them), then distractors cut
with FFmpeg from the media pool's music (CASE_DIR/truth.json names the pool)
until there are --total recordings. Distractors are windows of --seconds that
overlap no music of the case's assets (recordings and clip soundtracks), so
that none of them is heard in the broadcast (truth.json does not say where a
near miss was cut: a distractor may share a few seconds with one); when the free
music runs out, windows of the music played backwards follow (music's spectra,
no alignment with anything heard), then reels of the pool's sound effects
spaced by silence. Cut files are kept in OUT_DIR and reused.

--case-recordings N keeps only the first N of the case's recordings, so that
`--limit-assets N` (or `--against N`) and the whole manifest hear the same
recordings and differ only by distractors nobody hears: the growth of the
matcher's cost with the index alone, without the work of placing more
recordings that are heard.
"""
import argparse
import json
import os
import subprocess


def duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    return float(out.strip())


def used_windows(truth):
    """(pool file, start, end) of the pool music in the case's assets."""
    used = []
    for a in truth["assets"]:
        src = a.get("source") or {}
        if a["mediatype"] == "audio" and "src_in" in src:
            used.append((src["file"], src["src_in"], src["src_in"] + (a.get("duration") or 60)))
        music = src.get("audio") if isinstance(src.get("audio"), dict) else None
        if music:
            used.append((music["file"], music["src_in"], music["src_in"] + (a.get("duration") or 60)))
    return used


def cut(args, out):
    if not os.path.exists(out):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + args + ["-ac", "1", "-c:a", "flac", out],
                       check=True)
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("out")
    p.add_argument("--total", type=int, default=100)
    p.add_argument("--seconds", type=float, default=45.0)
    p.add_argument("--case-recordings", type=int, default=None)
    a = p.parse_args()
    truth = json.load(open(os.path.join(a.case, "truth.json")))
    manifest = json.load(open(os.path.join(a.case, "manifest.json")))
    pool = truth["pool"]["dir"]
    os.makedirs(a.out, exist_ok=True)

    recordings = [x for x in manifest["assets"] if x["mediatype"] == "audio"]
    if a.case_recordings is not None:
        recordings = recordings[:a.case_recordings]
    used = used_windows(truth)
    music = sorted(os.path.join("music", f) for f in os.listdir(os.path.join(pool, "music")))
    free = lambda f, s, e: all(u[0] != f or e <= u[1] - 1 or s >= u[2] + 1 for u in used)

    L = a.seconds
    windows = []  # (file, start, reversed)
    for backwards in (False, True):
        for f in music:
            length = duration(os.path.join(pool, f))
            s = 0.0
            while s + L <= length:
                if backwards or free(f, s, s + L):
                    windows.append((f, s, backwards))
                s += L
    distractors = []
    need = a.total - len(recordings)
    for f, s, backwards in windows[:need]:
        name = "%s_%03d%s" % (os.path.splitext(os.path.basename(f))[0], int(s), "_reversed" if backwards else "")
        path = cut(["-ss", "%.3f" % s, "-t", "%.3f" % L, "-i", os.path.join(pool, f)] +
                   (["-af", "areverse"] if backwards else []), os.path.join(a.out, name + ".flac"))
        distractors.append((name, path))
    effects = sorted(os.path.join(pool, "sfx", f) for f in os.listdir(os.path.join(pool, "sfx")))
    reel = 0
    while len(distractors) < need and effects:
        # One reel: every effect in turn, rotated per reel, 1.5 s of silence between.
        order = effects[reel % len(effects):] + effects[:reel % len(effects)]
        inputs, chain = [], ""
        for i, f in enumerate(order):
            inputs += ["-i", f]
            chain += "[%d:a]aformat=sample_rates=44100:channel_layouts=mono,apad=pad_dur=1.5[e%d];" % (i, i)
        chain += "".join("[e%d]" % i for i in range(len(order)))
        chain += "concat=n=%d:v=0:a=1,aloop=loop=-1:size=2e9,atrim=0:%g[out]" % (len(order), L)
        path = cut(inputs + ["-filter_complex", chain, "-map", "[out]"],
                   os.path.join(a.out, "effects_reel_%02d.flac" % reel))
        distractors.append(("effects_reel_%02d" % reel, path))
        reel += 1

    assets = list(recordings)
    for name, path in distractors:
        assets.append({"displayName": "Distractor " + name, "id": "distractor-" + name, "mediatype": "audio",
                       "path": os.path.abspath(path)})
    with open(os.path.join(a.out, "manifest.json"), "w") as f:
        json.dump({"assets": assets}, f, indent=1)
    print("%s: %d recordings of the case, %d distractors (%d of music, %d of it backwards)" %
          (os.path.join(a.out, "manifest.json"), len(recordings), len(distractors), min(need, len(windows)),
           sum(w[2] for w in windows[:need])))


if __name__ == "__main__":
    main()
