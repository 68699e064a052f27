"""The producer's tests run against the installed moxen and moxen_replay;
examples/ is put on the path for the strategy they feed."""
import pathlib
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(EXAMPLES))
