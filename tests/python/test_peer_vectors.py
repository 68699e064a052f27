"""str_to_date against the verdicts of other date-time suites.

The vectors live in tests/peers/rfc3339-vectors.tsv, whose README names the
public suite of every row. Each row gives a text, the verdict its own suite
asserts ("valid" or "invalid") and, where that suite states it, the UTC
instant truncated to microseconds.

How moxen's outcome is counted:
- a returned datetime is "valid", and its instant is compared with the
  peer's instant where one is given;
- the interpreter's ValueError for a year out of range is also "valid": the
  text is well-formed and read, only the UTC instant lies outside datetime's
  years 1..9999. Where a peer states an instant for such a text, that
  instant must lie outside years 1..9999 too;
- RuntimeError (a parse error) and UnicodeEncodeError (a lone surrogate) are
  "invalid".

Where moxen's reader answers otherwise than a peer, the text is listed below
under the rule of the reader that explains the difference, with the verdict
moxen gives; a row of a peer that gives the listed verdict too is compared in
full like any other. Every text that is not listed must agree with every peer.
"""
import datetime
import pathlib
import re
import warnings

import pytest

import moxen
from support import YEAR_OUT_OF_RANGE

PEERS = pathlib.Path(__file__).resolve().parents[1] / "peers"
VECTORS = PEERS / "rfc3339-vectors.tsv"

UTC = datetime.timezone.utc
VALID, INVALID = "valid", "invalid"

# Texts that moxen reads although a peer refuses them.
ACCEPTED = {
    # A second of 60 is a leap second at any hour and minute of any day; it
    # reads as second 59 (with a warning). Peers allow it only at 23:59:60,
    # only at a real leap second, or never.
    "leap seconds are accepted at any minute": [
        "1998-12-31T23:58:60Z",
        "1998-12-31T22:59:60Z",
        "2012-06-30T23:59:60Z",
        "2012-03-21T09:21:60Z",
        "1970-01-01T00:00:60Z",
    ],
    # The date/time separator may be "T", "t" or a space, and "Z" may be "z".
    "lower-case t/z and space separator accepted": [
        "0001-01-01 00:00:00Z",
        "0001-01-01T00:00:00z",
        "0001-01-01t00:00:00Z",
    ],
    # Any number of fraction digits is read; those past the ninth are skipped.
    "more than nine fraction digits accepted": [
        "1970-01-01T00:00:00.1234567890Z",
        "1970-01-01T00:00:00.0000000000Z",
    ],
    # Years 0000 to 9999 are read and the offset applied; a UTC instant
    # outside years 1..9999 is then refused by datetime (ValueError), which
    # counts as a well-formed text here. Peers refuse these as invalid text.
    "instants outside years 1..9999 after the offset": [
        "0000-02-03T01:23:45Z",
        "0000-02-03T01:23:45.123456+04:30",
        "0000-02-03t01:23:45-04:30",
        "0000-02-03 01:23:45.123456z",
        "0000-09-12T12:42:21Z",
        "0000-01-01T00:00:00Z",
        "0000-12-31T23:59:59Z",
        "0001-01-01T00:00:00+00:01",
        "9999-12-31T23:59:59-00:01",
    ],
}

# Texts that lenient ISO 8601 readers (and Go's compatibility mode) accept,
# and that this reader refuses: it reads exactly one form,
# YYYY-MM-DD(T|t| )hh:mm:ss[.f+](Z|z|±hh:mm), with fixed-width fields.
REFUSED = {
    # The UTC offset is mandatory: a local date-time names no instant.
    "no offset": [
        "2018-11-01 20:42:09",
        "0001-01-01 00:00:00",
        "9999-12-31 23:59:59",
        "2000-02-29 15:15:15",
        "2024-02-29 15:15:15",
        "1987-07-05T17:45:00",
        "1987-07-05 17:45:00",
        "1977-12-21T10:32:00.555",
        "1979-05-27T07:32:00",
        "1979-05-27T00:32:00.999",
        "2007-01-01T08:00:00",
        "2025-01-02T03:04:05",
        "2025-01-02T03:04:05.6",
        "2025-01-02T03:04:05.678",
        "2025-01-02T03:04:05.678901",
        "2025-01-02T03:04:05.6789010",
        "2009-04-19T03:15:45.2345",
        "2009-04-19T03:15:45.1234567",
        "2009-12-04T08:17:45",
        "2009-12-04T08:17:45.123",
        "2009-12-04T08:17:45.000",
        "2009-12-04T08:17:45.123456",
        "2009-12-04T08:17:45.000000",
        "2014-12-30T12:30:45.217456",
        "2018-01-31 23:59:47.124789",
        "2018-01-31T23:59:47.124789",
        "0001-01-01 00:00:00.241000",
        "0001-01-01T00:00:00.241000",
        "0001-01-01 00:00:00.234567",
        "0001-01-01T00:00:00.234567",
        "0001-01-01 12:30:45.234567",
        "0001-01-01T12:30:45.234567",
        "1900-01-01 00:00:00",
        "1900-01-01T00:00:00",
        "1900-01-01 00:00:00.241000",
        "1900-01-01T00:00:00.241000",
        "1900-01-01 00:00:00.234567",
        "1900-01-01T00:00:00.234567",
        "1900-01-01 12:30:45.234567",
        "1900-01-01T12:30:45.234567",
        "2004-11-12 00:00:00",
        "2004-11-12T00:00:00",
        "2004-11-12 00:00:00.241000",
        "2004-11-12T00:00:00.241000",
        "2004-11-12 00:00:00.234567",
        "2004-11-12T00:00:00.234567",
        "2004-11-12 12:30:45.234567",
        "2004-11-12T12:30:45.234567",
        "2017-05-30 00:00:00",
        "2017-05-30T00:00:00",
        "2017-05-30 00:00:00.241000",
        "2017-05-30T00:00:00.241000",
        "2017-05-30 00:00:00.234567",
        "2017-05-30T00:00:00.234567",
        "2017-05-30 12:30:45.234567",
        "2017-05-30T12:30:45.234567",
    ],
    # Seconds are mandatory; hours alone or hours and minutes are refused.
    "no seconds": [
        "2025-01-02T03",
        "2025-01-02T03:04",
        "2009-12-04T08",
        "2009-12-04T08:17",
        "1979-05-27T07:32",
        "1979-05-27 07:32Z",
        "1979-05-27 07:32-07:00",
        "2008-06-30T11:05+01:00",
        "2000-01-01T00+21",
        "2009-12-04T08+00:00",
        "2009-12-04T08-05:00",
        "2009-12-04T08+02:00",
        "2009-12-04T08+06:27",
        "2009-12-04T08:17+00:00",
        "2009-12-04T08:17-05:00",
        "2009-12-04T08:17+02:00",
        "2009-12-04T08:17+06:27",
        "1997-07-16T19:20+01:00",
        "2013-10-15T18:30Z",
        "2013-10-15T22:30+04",
        "2013-10-15T15:00-03:30",
        "2013-10-15T18Z",
    ],
    # Only "." introduces a fraction.
    "comma fraction": [
        "2000-01-01T00:00:00,000Z",
        "2025-01-02T03:04:05,6",
        "2025-01-02T03:04:05,678",
        "2025-01-02T03:04:05,678901",
        "1997-08-29T06:14:00,000123Z",
    ],
    # Date, time and offset need their "-" and ":" separators; an offset is
    # always hours and minutes (not "+hhmm" or "+hh").
    "basic format": [
        "20140203T103527.234567891234",
        "2025-01-02T0304",
        "2025-01-02T030405",
        "2025-01-02T030405.678901",
        "2025-01-02T030405,678901",
        "20250102T03",
        "20250102T03:04",
        "20250102T03:04:05",
        "20250102T030405",
        "20250102T03:04:05.6",
        "20250102T03:04:05,6",
        "20250102T03:04:05.678",
        "20250102T03:04:05,678",
        "20250102T03:04:05.678901",
        "20250102T030405.678901",
        "20250102T030405,678901",
        "20250102T030405.6789010",
        "20131015T18:30Z",
        "2013-10-15T183123Z",
        "2013-10-15T1831Z",
        "2013-10-15T1130-0700",
        "2013-10-15T1130+0700",
        "2013-10-15T1130+07",
        "2013-10-15T1130-07",
        "2025-01-02T03:04:05+00",
        "2025-01-02T03:05:06+03",
        "2025-01-02T03:05:06-03",
        "2025-01-02T03:04:05+0000",
        "2025-01-02T03:05:06+0300",
        "2025-01-02T03:05:06-0300",
        "2020-01-01T03:05:07.123457-0500",
        "2020-06-01T04:05:06.111111-0400",
        "2021-10-31T01:30:00.000000+0100",
        "2006-10-20T15:34:56.123+0230",
    ],
    # An offset has no seconds or fraction.
    "offset with seconds": [
        "2014-12-30T12:30:45.217456+12:32:30",
        "2014-12-30T12:30:45.217456-12:32:30",
        "2014-12-30T12:30:45.217456+02:04:09.123456",
        "2014-12-30T12:30:45.217456-02:04:09.123456",
        "2025-01-02T03:04:05,678+00:00:10",
        "2025-01-02T03:04:05,6+000000.00",
    ],
    # Every field has its fixed number of digits.
    "one-digit fields": [
        "2000-01-01T1:12:34Z",
        "2007-5-7T11:43:55.328Z",
    ],
    # Only "T", "t" and a space separate date and time. A lone surrogate
    # cannot be read at all (UnicodeEncodeError).
    "other date/time separators": [
        "2018-01-31\u007f23:59:47.124789",
        "2018-01-31\u008023:59:47.124789",
        "2018-01-31\u028123:59:47.124789",
        "2018-01-31\u16c723:59:47.124789",
        "2018-01-31\u664223:59:47.124789",
        "2018-01-31\U0001f40d23:59:47.124789",
        "2018-01-31\ud80023:59:47.124789",
        "2018-01-31+12:15:00",
        "2018-01-31-12:15:00",
        "2025-01-02003:04:05,6+00:00:00.00",
    ],
    # The year is exactly four digits, without a sign.
    "expanded years": [
        "+1000000000-12-31T23:59:59.999999999Z",
        "-1000000000-01-01T00:00:00.000000000Z",
        "+1000000000-12-31T23:59:59.999999999+00:00",
        "-1000000000-01-01T00:00:00.000000000+00:00",
        "+123456-06-30T11:05+01:00",
    ],
    # Hours are 00 to 23; 24:00 is not the end of the day.
    "hour 24": [
        "2014-02-03T24:00:00",
        "1970-02-03T24:00:00Z",
    ],
    # An offset is at most 23:59 and its minutes at most 59.
    "offset out of range": [
        "2000-01-01T00:00:00+24:00",
        "2000-01-01T00:00:00+00:60",
    ],
}

LISTED = {}
for verdict, groups in ((VALID, ACCEPTED), (INVALID, REFUSED)):
    for rule, texts in groups.items():
        for text in texts:
            assert text not in LISTED, f"{text!r} is listed twice"
            LISTED[text] = (verdict, rule)


def decode(field):
    r"""The input column's escapes: \\, \t, \n and \uXXXX, where a UTF-16
    surrogate pair becomes one character and an unpaired surrogate stays."""
    units = []
    i = 0
    while i < len(field):
        if field[i] != "\\":
            units.append(field[i])
            i += 1
            continue
        tag = field[i + 1]
        if tag == "u":
            units.append(chr(int(field[i + 2:i + 6], 16)))
            i += 6
        else:
            units.append({"\\": "\\", "t": "\t", "n": "\n"}[tag])
            i += 2
    text = "".join(units)
    return re.sub(
        "[\ud800-\udbff][\udc00-\udfff]",
        lambda m: chr(0x10000 + ((ord(m[0][0]) - 0xD800) << 10) + (ord(m[0][1]) - 0xDC00)),
        text,
    )


def read_vectors():
    lines = VECTORS.read_text(encoding="ascii").split("\n")
    assert lines[0].split("\t") == ["source", "input", "peer_verdict", "peer_instant", "note"]
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        if not line:
            continue
        source, text, verdict, instant, note = line.split("\t")
        assert verdict in (VALID, INVALID)
        rows.append((number, source, decode(text), verdict, instant, note))
    return rows


ROWS = read_vectors()


def outcome(text):
    """(verdict, UTC datetime or None, what was raised) for moxen's reading of text."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # leap seconds warn; not the point here
        try:
            return VALID, moxen.str_to_date(text), None
        except (RuntimeError, UnicodeEncodeError) as err:
            return INVALID, None, err
        except ValueError as err:
            if type(err) is ValueError and YEAR_OUT_OF_RANGE.fullmatch(str(err)):
                return VALID, None, err
            raise


def parse_instant(text):
    """A peer instant, "YYYY-MM-DDTHH:MM:SS.ffffffZ": (year, datetime or None)."""
    year = int(text[:4])
    if not 1 <= year <= 9999:
        return year, None
    return year, datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=UTC)


@pytest.mark.parametrize(
    "source, text, peer_verdict, peer_instant",
    [pytest.param(source, text, verdict, instant, id=f"line {number}: {source} {text!r}")
     for number, source, text, verdict, instant, _ in ROWS],
)
def test_agrees_with_peer(source, text, peer_verdict, peer_instant):
    verdict, value, raised = outcome(text)
    if text in LISTED and LISTED[text][0] != peer_verdict:
        listed_verdict, rule = LISTED[text]
        assert verdict == listed_verdict, f"listed under {rule!r} as {listed_verdict}; moxen: {raised!r}"
        return
    assert verdict == peer_verdict, f"{source} says {peer_verdict}; moxen: {value or raised!r}"
    if peer_instant:
        year, expected = parse_instant(peer_instant)
        if expected is None:
            assert value is None and raised is not None, f"peer instant in year {year}; moxen: {value}"
        else:
            assert value == expected


def test_every_listed_text_is_a_disagreement():
    """A listed text must occur in the vectors with a peer verdict that differs
    from moxen's, so that the lists name real differences and nothing else."""
    peers = {}
    for _, _, text, verdict, _, _ in ROWS:
        peers.setdefault(text, set()).add(verdict)
    for text, (verdict, rule) in LISTED.items():
        assert text in peers, f"{text!r} ({rule}) is not among the vectors"
        assert peers[text] - {verdict}, f"{text!r} ({rule}): every peer agrees with moxen"


def test_decoding_of_escapes():
    assert decode(r"a\\b\tc\nd") == "a\\b\tc\nd"
    assert decode(r"x\u00E9\uD83D\uDC0Dy") == "x\u00e9\U0001f40dy"
    assert decode(r"\uD800z") == "\ud800z"
    texts = {text for _, _, text, _, _, _ in ROWS}
    assert "" in texts
    assert any("\ud800" in t for t in texts)


def test_every_source_is_named_in_the_readme():
    readme = (PEERS / "README.md").read_text(encoding="utf-8")
    for source in {source for _, source, _, _, _, _ in ROWS}:
        repo, path = source.split(" ", 1)
        assert f"`{repo}`" in readme and f"`{path}`" in readme, source
