"""Date-time texts as a feed brings them, for the parsing jobs of run.py.

A handful of texts repeated over and over train the processor's branch
predictor until every branch of the reader is free; a feed does not repeat.
These sets are 4,096 texts made from one fixed seed, so every run and every
interpreter reads the same texts:

- random instants from 2000-01-01 to 2036-12-31, to the microsecond;
- the fraction written in turn with no digits, 3 digits and 6 digits;
- the zone, drawn for each text: 40 % "Z", 30 % "+08:00" and 30 % other
  offsets, each text written in the local time of its offset.

`texts("mixed")` is that set; `texts("Z")` the same instants, each written
in UTC with "Z".
"""

from __future__ import annotations

import random
from datetime import datetime, timedelta, timezone

COUNT = 4096
SEED = 20240102
FIRST = datetime(2000, 1, 1, tzinfo=timezone.utc)
LAST = datetime(2036, 12, 31, 23, 59, 59, 999999, tzinfo=timezone.utc)

# Offsets other than +08:00, in minutes east of UTC: whole and half hours
# both sides, the ones a feed of many markets carries.
OTHER_OFFSETS = (-300, 330, -570, -240, 60, 120, 540, -180, 345, -420, 180, 600)


def offset_text(minutes: int) -> str:
    sign = "-" if minutes < 0 else "+"
    hours, rest = divmod(abs(minutes), 60)
    return f"{sign}{hours:02d}:{rest:02d}"


def texts(kind: str, count: int = COUNT, seed: int = SEED) -> tuple[str, ...]:
    """`count` texts of the set `kind` ("mixed" or "Z")."""
    if kind not in ("mixed", "Z"):
        raise ValueError(f"no feed {kind!r}")
    rng = random.Random(seed)
    span = int((LAST - FIRST).total_seconds() * 1_000_000)
    out = []
    for i in range(count):
        instant = FIRST + timedelta(microseconds=rng.randrange(span))
        draw = rng.random()
        minutes = 0 if draw < 0.4 else 480 if draw < 0.7 else rng.choice(OTHER_OFFSETS)
        digits = (0, 3, 6)[i % 3]
        if kind == "Z":
            minutes = 0
        local = instant + timedelta(minutes=minutes)
        text = local.strftime("%Y-%m-%dT%H:%M:%S")
        if digits:
            text += f".{local.microsecond:06d}"[:digits + 1]
        text += "Z" if draw < 0.4 or kind == "Z" else offset_text(minutes)
        out.append(text)
    return tuple(out)


if __name__ == "__main__":
    for kind in ("mixed", "Z"):
        sample = texts(kind)
        print(kind, len(sample), sample[:4])
