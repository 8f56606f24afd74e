"""Runs the Python module's tests; exit 77 (a skip for ctest) with the reason
when pytest is not installed."""
import sys

try:
    import pytest
except ImportError:
    print("python tests skipped: pytest is not installed (run tools/install-deps)")
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))
