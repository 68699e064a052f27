"""str_to_date and date_to_str: the RFC 3339 text form, read and written."""
import datetime
import re
import sys
import warnings

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import moxen
from support import (DATETIME_LABEL, INVALID, LEAP_WARNING, OUT_OF_RANGE, TOO_SHORT, TRAILING, DateTimeSub, StrSub, Zone,
                     YEAR_OUT_OF_RANGE, at, raiser, raises_exactly, unraisable_reports, year_out_of_range)

UTC = datetime.timezone.utc
MINUS = "\u2212"  # U+2212 MINUS SIGN, which str_to_date reads as the offset's "-"


# --- str_to_date: texts that read -------------------------------------------

VALID = [
    ("2024-01-02T03:04:05Z", at(2024, 1, 2, 3, 4, 5)),
    ("2024-01-02t03:04:05z", at(2024, 1, 2, 3, 4, 5)),
    ("2024-01-02 03:04:05Z", at(2024, 1, 2, 3, 4, 5)),
    # the offset moves the day back and is then dropped
    ("2024-01-02 03:04:05+08:00", at(2024, 1, 1, 19, 4, 5)),
    ("2024-01-02T03:04:05.123456789-05:30", at(2024, 1, 2, 8, 34, 5, 123456)),
    ("2024-01-02T03:04:05-01:00", at(2024, 1, 2, 4, 4, 5)),
    (f"2024-01-02T03:04:05{MINUS}01:00", at(2024, 1, 2, 4, 4, 5)),
    ("2024-01-02T03:04:05+00:00", at(2024, 1, 2, 3, 4, 5)),
    ("2024-01-02T03:04:05-00:00", at(2024, 1, 2, 3, 4, 5)),
    ("2024-01-02T03:04:05+23:59", at(2024, 1, 1, 3, 5, 5)),
    ("2024-01-02T03:04:05-23:59", at(2024, 1, 3, 3, 3, 5)),
    # fractions: scaled by their digit count, truncated to microseconds
    ("2024-01-02T03:04:05.5Z", at(2024, 1, 2, 3, 4, 5, 500000)),
    ("2024-01-02T03:04:05.000001Z", at(2024, 1, 2, 3, 4, 5, 1)),
    ("2024-01-02T03:04:05.0000009Z", at(2024, 1, 2, 3, 4, 5, 0)),
    ("2024-01-02T03:04:05.9999999Z", at(2024, 1, 2, 3, 4, 5, 999999)),
    ("2024-01-02T03:04:05.999999999Z", at(2024, 1, 2, 3, 4, 5, 999999)),
    # digits past the ninth are skipped without effect
    ("2024-01-02T03:04:05.1234567891234Z", at(2024, 1, 2, 3, 4, 5, 123456)),
    ("2024-01-02T03:04:05.000000000999999Z", at(2024, 1, 2, 3, 4, 5, 0)),
    ("2024-01-02T03:04:05." + "9" * 40 + "+01:00", at(2024, 1, 2, 2, 4, 5, 999999)),
    # calendar: leap years of the proleptic Gregorian calendar, month ends
    ("2024-02-29T00:00:00Z", at(2024, 2, 29)),
    ("2000-02-29T12:00:00Z", at(2000, 2, 29, 12)),
    ("2023-01-31T00:00:00Z", at(2023, 1, 31)),
    ("2023-12-31T00:00:00Z", at(2023, 12, 31)),
    ("2024-02-29T23:30:00-01:00", at(2024, 3, 1, 0, 30)),
    ("2023-03-01T00:30:00+01:00", at(2023, 2, 28, 23, 30)),
    ("2023-12-31T23:00:00-01:00", at(2024, 1, 1)),
    ("2024-01-01T00:59:59+01:00", at(2023, 12, 31, 23, 59, 59)),
    # the ends of the datetime range
    ("0001-01-01T00:00:00Z", at(1, 1, 1)),
    ("0001-01-01T00:30:00+00:30", at(1, 1, 1)),
    ("9999-12-31T23:59:59.999999999Z", at(9999, 12, 31, 23, 59, 59, 999999)),
    ("9999-12-31T23:59:59-00:00", at(9999, 12, 31, 23, 59, 59)),
    # year 0 is read; a negative offset can carry it into year 1
    ("0000-12-31T23:00:00-01:00", at(1, 1, 1)),
]


@pytest.mark.parametrize("text, expected", VALID, ids=[t for t, _ in VALID])
def test_str_to_date_reads(text, expected):
    result = moxen.str_to_date(text)
    assert result == expected
    assert type(result) is datetime.datetime
    assert result.tzinfo is UTC
    assert result.fold == 0
    # the same fields, not merely the same instant
    assert result.replace(tzinfo=None) == expected.replace(tzinfo=None)


def test_str_to_date_accepts_str_subclass():
    assert moxen.str_to_date(StrSub("2024-01-02T03:04:05Z")) == at(2024, 1, 2, 3, 4, 5)


# --- str_to_date: texts that fail ---------------------------------------------

# Malformed texts, each with the error it gives.
PARSE_ERRORS = [
    # the text ends where more is required
    ("", TOO_SHORT),
    ("202", TOO_SHORT),
    ("2024-01-02", TOO_SHORT),
    ("2024-01-02T", TOO_SHORT),
    ("2024-01-02T03:04", TOO_SHORT),
    ("2024-01-02T03:04:05", TOO_SHORT),
    ("2024-01-02T03:04:05.", TOO_SHORT),
    ("2024-01-02T03:04:05.123", TOO_SHORT),
    ("2024-01-02T03:04:05+", TOO_SHORT),
    ("2024-01-02T03:04:05+0", TOO_SHORT),
    ("2024-01-02T03:04:05+08", TOO_SHORT),
    ("2024-01-02T03:04:05+08:", TOO_SHORT),
    ("2024-01-02T03:04:05+08:0", TOO_SHORT),
    (f"2024-01-02T03:04:05{MINUS}", TOO_SHORT),
    (f"2024-01-02T03:04:05{MINUS}01", TOO_SHORT),
    # a byte that the form does not allow at its place
    ("2024-01-02T03:04:05+0800", INVALID),
    ("2024-01-02T03:04Z", INVALID),
    ("2024-1-02T03:04:05Z", INVALID),
    (" 2024-01-02T03:04:05Z", INVALID),
    ("2024-01-02T03:04:05.Z", INVALID),
    ("2024/01/02T03:04:05Z", INVALID),
    ("2024-01-02X03:04:05Z", INVALID),
    ("2024-01-02_03:04:05Z", INVALID),
    ("2024-01-02T03-04-05Z", INVALID),
    ("2024-01-02T03:04:05 Z", INVALID),
    ("2024-01-02T03:04:05X", INVALID),
    ("2024-01-02T03:04:05,5Z", INVALID),
    ("2024-01-02T03:04:05#08:00", INVALID),
    ("2024-01-02T03:04:05+8:00", INVALID),
    ("2024-01-02T03:04:05+08.00", INVALID),
    ("2024-01-02T03:04:05+08:x0", INVALID),
    ("2024-01-02T03:04:05+08:6x", INVALID),
    ("2024-01-02T03:04:05+08:0x", INVALID),
    ("+2024-01-02T03:04:05Z", INVALID),
    ("20240102T030405Z", INVALID),
    ("\uff12024-01-02T03:04:05Z", INVALID),  # a full-width digit
    ("2024-01-02\u2003T03:04:05Z", INVALID),
    # dashes that share bytes with U+2212 (E2 88 92) but are not the minus sign
    ("2024-01-02T03:04:05\u2213" "01:00", INVALID),
    ("2024-01-02T03:04:05\u2012" "01:00", INVALID),
    ("2024-01-02T03:04:05\u2013" "01:00", INVALID),
    # a field or the offset outside its range, or no such date
    ("2024-02-30T00:00:00Z", OUT_OF_RANGE),
    ("2023-02-29T00:00:00Z", OUT_OF_RANGE),
    ("1900-02-29T00:00:00Z", OUT_OF_RANGE),
    ("2100-02-29T00:00:00Z", OUT_OF_RANGE),
    ("2024-04-31T00:00:00Z", OUT_OF_RANGE),
    ("2024-13-01T00:00:00Z", OUT_OF_RANGE),
    ("2024-00-01T00:00:00Z", OUT_OF_RANGE),
    ("2024-01-00T00:00:00Z", OUT_OF_RANGE),
    ("2024-01-32T00:00:00Z", OUT_OF_RANGE),
    ("2024-01-02T24:00:00Z", OUT_OF_RANGE),
    ("2024-01-02T00:60:00Z", OUT_OF_RANGE),
    ("2024-01-02T00:00:61Z", OUT_OF_RANGE),
    ("2024-01-02T03:04:05+24:00", OUT_OF_RANGE),
    ("2024-01-02T03:04:05-99:00", OUT_OF_RANGE),
    ("2024-01-02T03:04:05+08:60", OUT_OF_RANGE),
    ("2024-01-02T03:04:05+08:99", OUT_OF_RANGE),
    # a range is checked as soon as its field is read, before what follows
    ("2024-13-45T99:99:99Z", OUT_OF_RANGE),
    ("2024-13", OUT_OF_RANGE),
    ("2024-01-02T25", OUT_OF_RANGE),
    ("2024-01-02T03:04:05+24:00x", OUT_OF_RANGE),
    # bytes left after a complete date-time
    ("2024-01-02T03:04:05Z ", TRAILING),
    ("2024-01-02T03:04:05Z\n", TRAILING),
    ("2024-01-02T03:04:05zz", TRAILING),
    ("2024-01-02T03:04:05+08:00:00", TRAILING),
    ("2024-01-02T03:04:05+08:00\x00", TRAILING),
    # the calendar is checked last: a missing date followed by text is trailing
    ("2024-02-30T00:00:00Zx", TRAILING),
]


@pytest.mark.parametrize("text, message", PARSE_ERRORS, ids=[repr(t) for t, _ in PARSE_ERRORS])
def test_str_to_date_refuses(text, message):
    with unraisable_reports() as reports:
        err = raises_exactly(RuntimeError, message, moxen.str_to_date, text)
    assert reports == []
    assert err.__cause__ is None and err.__context__ is None


def test_lone_surrogate_raises_the_interpreters_encode_error():
    with pytest.raises(UnicodeEncodeError) as info:
        moxen.str_to_date("2024-01-02T03:04:05\ud800Z")
    assert type(info.value) is UnicodeEncodeError
    assert info.value.encoding == "utf-8"
    assert "argument" not in str(info.value)


@pytest.mark.parametrize(
    "text, year",
    [
        ("0000-01-01T00:00:00Z", 0),
        ("0001-01-01T00:00:00+00:01", 0),
        ("0001-01-01T00:00:00+02:00", 0),
        ("9999-12-31T23:00:00-01:00", 10000),
        ("9999-12-31T23:59:59.999999999-00:01", 10000),
    ],
)
def test_instant_outside_years_1_to_9999_raises_value_error(text, year):
    raises_exactly(ValueError, year_out_of_range(year), moxen.str_to_date, text)


# --- leap seconds ------------------------------------------------------------

@pytest.mark.parametrize(
    "text, expected",
    [
        ("2016-12-31T23:59:60Z", at(2016, 12, 31, 23, 59, 59)),
        # accepted at any hour and minute, and with a fraction
        ("2016-12-31T23:59:60.5Z", at(2016, 12, 31, 23, 59, 59, 500000)),
        ("2024-05-05T12:34:60.5Z", at(2024, 5, 5, 12, 34, 59, 500000)),
        ("2024-05-05T12:34:60.999999999Z", at(2024, 5, 5, 12, 34, 59, 999999)),
        # the offset applies to the leap second like to any other second
        ("2017-01-01T00:59:60+01:00", at(2016, 12, 31, 23, 59, 59)),
        ("2016-12-31T18:29:60-05:30", at(2016, 12, 31, 23, 59, 59)),
        ("2017-01-01T07:59:60.999999999+08:00", at(2016, 12, 31, 23, 59, 59, 999999)),
    ],
)
def test_leap_second_reads_as_second_59_with_a_warning(text, expected):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = moxen.str_to_date(text)
    assert result == expected
    assert result.tzinfo is UTC
    assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, LEAP_WARNING)]


def test_leap_second_out_of_years_raises_without_warning():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        raises_exactly(ValueError, year_out_of_range(0), moxen.str_to_date, "0000-06-30T23:59:60Z")
    assert caught == []


@pytest.mark.parametrize("text, expected", [
    ("2016-12-31T23:59:59.999Z", at(2016, 12, 31, 23, 59, 59, 999000)),
    ("2016-12-31T23:59:59.999999999Z", at(2016, 12, 31, 23, 59, 59, 999999)),
])
def test_no_warning_without_leap_second(text, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert moxen.str_to_date(text) == expected


@pytest.mark.parametrize("text, expected", [
    ("2016-12-31T23:59:60Z", at(2016, 12, 31, 23, 59, 59)),
    ("2016-12-31T23:59:60.25Z", at(2016, 12, 31, 23, 59, 59, 250000)),
])
def test_leap_second_warning_as_error_goes_to_unraisable_hook(unraisable, text, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = moxen.str_to_date(text)
    assert result == expected
    assert len(unraisable) == 1
    exc_type, exc_value, obj = unraisable[0]
    assert exc_type is UserWarning
    assert str(exc_value) == LEAP_WARNING
    assert obj is result


# --- date_to_str ---------------------------------------------------------------

WRITTEN = [
    (at(2024, 1, 2, 3, 4, 5), "2024-01-02T03:04:05+00:00"),
    (at(2024, 1, 2, 3, 4, 5, 120000), "2024-01-02T03:04:05.120+00:00"),
    (at(2024, 1, 2, 3, 4, 5, 123456), "2024-01-02T03:04:05.123456+00:00"),
    (at(2024, 1, 2, 3, 4, 5, 1000), "2024-01-02T03:04:05.001+00:00"),
    (at(2024, 1, 2, 3, 4, 5, 1), "2024-01-02T03:04:05.000001+00:00"),
    (at(2024, 1, 2, 3, 4, 5, 100), "2024-01-02T03:04:05.000100+00:00"),
    (at(2024, 1, 2, 3, 4, 5, 999000), "2024-01-02T03:04:05.999+00:00"),
    (at(2024, 1, 2, 3, 4, 5, 999999), "2024-01-02T03:04:05.999999+00:00"),
    (at(5, 1, 1), "0005-01-01T00:00:00+00:00"),
    (at(1, 1, 1), "0001-01-01T00:00:00+00:00"),
    (at(999, 12, 31, 23, 59, 59, 10000), "0999-12-31T23:59:59.010+00:00"),
    (at(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31T23:59:59.999999+00:00"),
]


@pytest.mark.parametrize("value, text", WRITTEN, ids=[t for _, t in WRITTEN])
def test_date_to_str_writes(value, text):
    written = moxen.date_to_str(value)
    assert type(written) is str
    assert written == text


class ZeroZone(datetime.tzinfo):
    """A zone of offset zero that is not datetime.timezone: unequal to UTC."""

    def utcoffset(self, dt):
        return datetime.timedelta(0)


@pytest.mark.parametrize(
    "zone",
    [
        datetime.timezone(datetime.timedelta(0)),
        datetime.timezone(datetime.timedelta(0), "GMT"),
        datetime.timezone(-datetime.timedelta(0)),
    ],
    ids=["timezone(0)", "named", "negative-zero"],
)
def test_date_to_str_accepts_zero_offset_timezone(zone):
    assert moxen.date_to_str(datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=zone)) == "2024-01-02T03:04:05+00:00"


def test_date_to_str_takes_the_zones_own_equality_and_does_not_convert():
    # the wall-clock fields are read as UTC as they stand
    claims_utc = Zone(lambda other: True, offset=datetime.timedelta(hours=8))  # +08:00, yet "equal" to UTC
    value = datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=claims_utc)
    assert moxen.date_to_str(value) == "2024-01-02T03:04:05+00:00"


@pytest.mark.parametrize(
    "zone",
    [
        datetime.timezone(datetime.timedelta(hours=8)),
        datetime.timezone(datetime.timedelta(minutes=-1)),
        datetime.timezone(datetime.timedelta(microseconds=1)),
        ZeroZone(),
    ],
    ids=["+08:00", "-00:01", "+1us", "other-zero-zone"],
)
def test_date_to_str_refuses_other_zones(zone):
    value = datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=zone)
    raises_exactly(ValueError, "expected datetime.timezone.utc", moxen.date_to_str, value)


def test_date_to_str_passes_a_zone_equality_error_through():
    value = datetime.datetime(2024, 1, 2, tzinfo=Zone(raiser(lambda: ZeroDivisionError("eq"))))
    raises_exactly(ZeroDivisionError, "eq", moxen.date_to_str, value)
    # an exact TypeError gets the argument prefix
    value = datetime.datetime(2024, 1, 2, tzinfo=Zone(raiser(lambda: TypeError("eq"))))
    raises_exactly(TypeError, "argument 'd': eq", moxen.date_to_str, value)


def test_date_to_str_refuses_naive():
    raises_exactly(
        TypeError,
        "argument 'd': expected a datetime with non-None tzinfo",
        moxen.date_to_str,
        datetime.datetime(2024, 1, 2, 3, 4, 5),
    )


@pytest.mark.parametrize(
    "value, type_name",
    [
        (datetime.date(2024, 1, 1), "date"),
        ("2024-01-02T03:04:05Z", "str"),
        (1704164645, "int"),
        (datetime.time(3, 4, 5, tzinfo=UTC), "time"),
    ],
)
def test_date_to_str_refuses_non_datetime(value, type_name):
    raises_exactly(
        TypeError,
        f"argument 'd': '{type_name}' object cannot be converted to '{DATETIME_LABEL}'",
        moxen.date_to_str,
        value,
    )


def test_date_to_str_accepts_subclass_and_ignores_fold():
    value = DateTimeSub(2024, 1, 2, 3, 4, 5, 6000, tzinfo=UTC, fold=1)
    assert moxen.date_to_str(value) == "2024-01-02T03:04:05.006+00:00"


# A datetime made from pickled bytes: the constructor checks only the month
# of those ten bytes, so every other field may hold any byte. date_to_str
# refuses such a one with the constructor's own error for its fields, and
# never writes a text from them.
FORGED = [
    ("year 0", 0, 0), ("year 15360", 0, 60), ("year 65535", 0, 255),
    ("day 0", 3, 0), ("day 32", 3, 32), ("day 255", 3, 255),
    ("hour 24", 4, 24), ("hour 255", 4, 255), ("minute 60", 5, 60), ("minute 255", 5, 255),
    ("second 61", 6, 61), ("second 255", 6, 255),
    ("microsecond 1000000", 7, 0x0F), ("microsecond 16777215", 7, 0xFF),
]


def forged(at, value, zone):
    data = bytearray(b"\x07\xe8\x01\x02\x03\x04\x05\x00\x00\x00")  # 2024-01-02T03:04:05
    data[at] = value
    if at == 0 and value == 0:
        data[1] = 0
    if at == 7 and value == 0xFF:
        data[8:10] = b"\xff\xff"
    elif at == 7:
        data[7:10] = (1_000_000).to_bytes(3, "big")
    return datetime.datetime(bytes(data), zone)


@pytest.mark.parametrize("at, value", [c[1:] for c in FORGED], ids=[c[0] for c in FORGED])
@pytest.mark.parametrize("zone", [UTC, datetime.timezone(datetime.timedelta(0))], ids=["singleton", "equal zone"])
def test_date_to_str_refuses_a_datetime_its_constructor_would_not_make(at, value, zone):
    d = forged(at, value, zone)
    fields = (d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond)
    with pytest.raises(ValueError) as expected:
        datetime.datetime(*fields)
    raises_exactly(ValueError, str(expected.value), moxen.date_to_str, d)


# --- keyword calls and binding -------------------------------------------------

def test_keyword_calls():
    assert moxen.str_to_date(s="2024-01-02T03:04:05Z") == at(2024, 1, 2, 3, 4, 5)
    assert moxen.date_to_str(d=at(2024, 1, 2, 3, 4, 5)) == "2024-01-02T03:04:05+00:00"


# --- properties -----------------------------------------------------------------

def reference_text(d):
    """date_to_str's form written out field by field."""
    us = d.microsecond
    if us == 0:
        fraction = ""
    elif us % 1000 == 0:
        fraction = f".{us // 1000:03d}"
    else:
        fraction = f".{us:06d}"
    return (f"{d.year:04d}-{d.month:02d}-{d.day:02d}T{d.hour:02d}:{d.minute:02d}:{d.second:02d}"
            f"{fraction}+00:00")


aware_utc = st.datetimes(
    min_value=datetime.datetime(1, 1, 1),
    max_value=datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
    timezones=st.just(UTC),
)


@settings(max_examples=300, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(aware_utc)
def test_round_trip(d):
    text = moxen.date_to_str(d)
    assert text == reference_text(d)
    back = moxen.str_to_date(text)
    assert back == d
    assert back.replace(tzinfo=None) == d.replace(tzinfo=None)
    assert back.tzinfo is UTC


def days_in_month(year, month):
    if month == 2:
        return 29 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 28
    return 30 if month in (4, 6, 9, 11) else 31


@st.composite
def rfc3339_texts(draw):
    """A text in the form str_to_date reads, with the fields it was built from."""
    year = draw(st.integers(0, 9999) | st.sampled_from([0, 1, 9999]))
    month = draw(st.integers(1, 12))
    day = draw(st.integers(1, days_in_month(year, month)))
    hour = draw(st.integers(0, 23))
    minute = draw(st.integers(0, 59))
    second = draw(st.integers(0, 60))
    digits = draw(st.text(alphabet="0123456789", max_size=12))
    separator = draw(st.sampled_from("Tt "))
    if draw(st.booleans()):
        offset_text = draw(st.sampled_from("Zz"))
        offset = 0
    else:
        sign = draw(st.sampled_from(["+", "-", MINUS]))
        off_hours = draw(st.integers(0, 23))
        off_minutes = draw(st.integers(0, 59))
        offset_text = f"{sign}{off_hours:02d}:{off_minutes:02d}"
        offset = (off_hours * 3600 + off_minutes * 60) * (1 if sign == "+" else -1)
    fraction = f".{digits}" if digits else ""
    text = (f"{year:04d}-{month:02d}-{day:02d}{separator}{hour:02d}:{minute:02d}:{second:02d}"
            f"{fraction}{offset_text}")
    microsecond = int((digits + "000000")[:6])
    return text, (year, month, day, hour, minute, min(second, 59), microsecond), offset


def expected_instant(fields, offset):
    """The UTC datetime that the local fields at `offset` seconds east denote, or
    None outside years 1..9999. Year 0 is shifted by 400 years (one whole
    Gregorian cycle) so that datetime can hold it."""
    year, *rest = fields
    shift = 400 if year == 0 else 0
    local = datetime.datetime(year + shift, *rest)
    try:
        instant = local - datetime.timedelta(seconds=offset)
    except OverflowError:
        return None
    year = instant.year - shift
    if not 1 <= year <= 9999:
        return None
    return instant.replace(year=year, tzinfo=UTC)


ISO_PARTS = re.compile(r"(\d{4}-\d\d-\d\d)[Tt ](\d\d:\d\d):(\d\d)(?:\.(\d+))?(.*)")


def fromisoformat_instant(text):
    """What datetime.fromisoformat (3.11+) reads from the same text, converted
    to UTC, once the text is normalised to the forms it knows: separator "T",
    second 60 as 59, at most six fraction digits, "Z" and "-" for "z" and the
    minus sign. None where the UTC instant leaves datetime's range."""
    date, hours_minutes, second, digits, offset = ISO_PARTS.fullmatch(text).groups()
    fraction = f".{digits[:6]}" if digits else ""
    offset = offset.replace("z", "Z").replace(MINUS, "-")
    normalised = f"{date}T{hours_minutes}:{min(int(second), 59):02d}{fraction}{offset}"
    parsed = datetime.datetime.fromisoformat(normalised)
    try:
        return parsed.astimezone(UTC)
    except OverflowError:
        return None


@settings(max_examples=500, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(rfc3339_texts())
def test_texts_denote_their_instant(case):
    text, fields, offset = case
    expected = expected_instant(fields, offset)
    if sys.version_info >= (3, 11) and fields[0] >= 1:
        assert fromisoformat_instant(text) == expected
    leap = text[17:19] == "60"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if expected is None:
            with pytest.raises(ValueError) as info:
                moxen.str_to_date(text)
            assert YEAR_OUT_OF_RANGE.fullmatch(str(info.value)), info.value
        else:
            result = moxen.str_to_date(text)
            assert result == expected
            assert result.replace(tzinfo=None) == expected.replace(tzinfo=None)
            assert result.tzinfo is UTC
    expected_warnings = [LEAP_WARNING] if leap and expected is not None else []
    assert [str(w.message) for w in caught] == expected_warnings
