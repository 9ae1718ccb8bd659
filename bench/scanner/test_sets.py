"""Tests of the set scorer's pooling and its causes of false positives:
python3 -m unittest discover -s bench/scanner -p 'test_*.py'"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sets  # noqa: E402


def occ(asset, start, end, mtype="video", **transform):
    transform.setdefault("main", "plain")
    return {"asset": asset, "type": mtype, "start": start, "end": end, "transform": transform}


def pred(asset, start, duration):
    return {"asset": asset, "type": None, "start": float(start), "duration": float(duration)}


TRUTH = {
    "assets": [{"displayName": "A", "mediatype": "video", "role": "used"},
               {"displayName": "B", "mediatype": "audio", "role": "used"},
               {"displayName": "D", "mediatype": "video", "role": "distractor"}],
    "occurrences": [occ("A", 10.0, 20.0, hflip=True), occ("A", 60.0, 64.0, speed=1.05),
                    occ("B", 30.0, 34.0, "audio", main="tempo", under=True)],
    "near_misses": [{"similar_to": "A", "start": 40.0, "end": 45.0}],
}


class VariantTest(unittest.TestCase):
    def test_seeds_and_pool(self):
        cfg = {"name": "hard", "seed": 303, "pool": {"seed": 1, "fraction": 1.0, "dir": "/p"}}
        for k, name, seed, pool_seed, fraction in [(0, "hard", 303, 1, 1.0), (1, "hard-s1", 1303, 2, 0.8),
                                                   (5, "hard-s5", 5303, 6, 0.8)]:
            v = sets.variant(cfg, k)
            self.assertEqual((v["name"], v["seed"], v["pool"]["seed"], v["pool"]["fraction"], v["pool"]["dir"]),
                             (name, seed, pool_seed, fraction, "/p"))
        self.assertEqual(cfg["pool"]["seed"], 1)  # the config itself is left alone
        self.assertEqual(sets.variant(dict(cfg, pool={"seed": 2, "fraction": 0.6}), 1)["pool"]["fraction"], 0.6)

    def test_sets_are_disjoint(self):
        self.assertFalse(set(sets.SEEDS["tuning"]) & set(sets.SEEDS["heldout"]))
        self.assertGreaterEqual(len(sets.SEEDS["tuning"] + sets.SEEDS["heldout"]), 5)
        self.assertEqual(sets.set_of(0), "reference")


class TagsTest(unittest.TestCase):
    def test_table(self):
        for transform, want in [
            ({"main": "crop", "crop": 0.3, "anchor": [0, 1]}, ["main:crop"]),
            ({"main": "pip", "hflip": True, "fps_convert": "pal", "bitrate_k": 300},
             ["main:pip", "hflip", "lowbitrate", "fps_convert:pal"]),
            ({"main": "plain", "hflip": False, "interlace": "deinterlaced", "short": True},
             ["main:plain", "interlace:deinterlaced", "short"]),
            ({"main": "tempo", "tempo": 1.04, "under": True, "snr_db": -7}, ["main:tempo", "under"]),
        ]:
            self.assertEqual(sorted(sets.tags({"transform": transform})), sorted(want), transform)


class FalsePositiveTest(unittest.TestCase):
    def test_causes(self):
        for p, cause in [(pred("D", 10, 10), "distractor"),
                         (pred("A", 41, 3), "near_miss"),
                         (pred("A", 18, 12), "timing"),        # overlaps its use, IoU 2/20
                         (pred("A", 100, 5), "wrong_place"),
                         (pred("B", 10, 10), "wrong_place"),   # another asset's use is no excuse
                         (pred("X", 10, 10), "unknown")]:
            got = sets.fp_causes(TRUTH, [p], set())
            self.assertEqual(got[cause], 1, (p, got))
            self.assertEqual(sum(got.values()), 1, (p, got))

    def test_matched_blocks_are_not_counted(self):
        f = sets.case_figures("c", TRUTH, [pred("A", 10, 10), pred("A", 10, 10)])
        self.assertEqual(f["fp"]["timing"], 1)  # the second block on one use
        self.assertEqual(sum(f["fp"].values()), 1)


class PoolTest(unittest.TestCase):
    def test_pooled_counts_minimum_tags_and_starts(self):
        c1 = sets.case_figures("c1", TRUTH, [pred("A", 10, 10), pred("A", 61, 3), pred("B", 30, 4)])
        c2 = sets.case_figures("c2", TRUTH, [pred("A", 12, 8), pred("D", 0, 5)])
        fig = sets.pool_figures([c1, c2])
        v = fig["per_type"]["video"]
        self.assertEqual((v["n_true"], v["n_pred"], v["tp"]), (4, 4, 3))
        self.assertAlmostEqual(v["precision"], 3 / 4)
        self.assertAlmostEqual(v["recall"], 3 / 4)
        self.assertEqual((v["min_f1"], v["min_case"]), (c2["per_type"]["video"]["f1"], "c2"))
        self.assertAlmostEqual(v["min_f1"], 0.5)  # 1 of 2 predicted right, 1 of 2 found
        a = fig["per_type"]["audio"]
        self.assertEqual((a["tp"], a["recall"], a["min_f1"], a["min_case"]), (1, 0.5, 0.0, "c2"))
        self.assertEqual(fig["by_tag"]["video hflip"], [2, 2])
        self.assertEqual(fig["by_tag"]["video speed"], [1, 2])
        self.assertEqual(fig["by_tag"]["audio under"], [1, 2])
        self.assertEqual(fig["by_tag"]["video main:plain"], [3, 4])
        self.assertEqual(fig["fp"]["distractor"], 1)
        s = fig["starts"]["all"]
        self.assertEqual((s["n"], s["within_1s"]), (4, 3))  # starts off by 0, +1, 0 and +2 s
        self.assertEqual(s["worst"][0]["err"], 2.0)
        self.assertEqual(s["worst"][0]["case"], "c2")

    def test_type_absent_from_a_case_is_not_its_minimum(self):
        t = dict(TRUTH, occurrences=TRUTH["occurrences"][:1])
        c1 = sets.case_figures("c1", t, [pred("A", 10, 10)])
        c2 = sets.case_figures("c2", TRUTH, [pred("A", 10, 10), pred("B", 30, 4)])
        a = sets.pool_figures([c1, c2])["per_type"]["audio"]
        self.assertEqual((a["min_f1"], a["min_case"]), (1.0, "c2"))


if __name__ == "__main__":
    unittest.main()
