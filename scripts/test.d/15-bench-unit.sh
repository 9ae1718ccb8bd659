#!/usr/bin/env bash
# Unit tests of the benchmark's scoring (Python standard library only; well under a second).
set -euo pipefail
cd "$TESSAVANE_ROOT"
python3 -m unittest discover -s bench/scanner -p 'test_*.py'
python3 -m py_compile bench/scanner/make_case.py
