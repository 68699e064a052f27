// Every text that moxen itself shows to Python users, named once.
//
// The interpreter's own messages (OverflowError of int conversion, the
// ValueError of a year out of range, ...) pass through untouched and are
// not repeated here.
#pragma once


namespace moxen::msg {

// Binding of call arguments; each is preceded by the function name and "()".
inline constexpr const char kTooManyPositional[] = "%s() takes %zd positional arguments but %zd %s given";
inline constexpr const char kUnexpectedKeyword[] = "%s() got an unexpected keyword argument '%U'";
inline constexpr const char kMultipleValues[] = "%s() got multiple values for argument '%s'";
inline constexpr const char kMissingArguments[] = "%s() missing %zd required positional %s: %U";

// Argument conversion.
inline constexpr const char kArgumentPrefix[] = "argument '%s': %U";
inline constexpr const char kTypeMismatch[] = "'%U' object cannot be converted to '%s'";
inline constexpr const char kUnknownTypeName[] = "<failed to extract type name>";
inline constexpr const char kTextLabel[] = "str";
inline constexpr const char kDateTimeLabel[] = "datetime.datetime";
inline constexpr const char kOutOfRangeIntegral[] = "out of range integral type conversion attempted";
inline constexpr const char kNaiveDateTime[] = "expected a datetime with non-None tzinfo";
inline constexpr const char kNotUtc[] = "expected datetime.timezone.utc";
inline constexpr const char kUnprintable[] = "<unprintable %U object>";
inline constexpr const char kUnprintableUnknown[] = "<unprintable object>";

// Results.
inline constexpr const char kLeapSecondIgnored[] =
    "ignored leap-second, `datetime` does not support leap-seconds";
inline constexpr const char kBacktraceHeading[] = "\n\nStack backtrace:\n";

// Native error values raised as RuntimeError.
inline constexpr const char kParseOutOfRange[] = "input is out of range";
inline constexpr const char kParseInvalid[] = "input contains invalid characters";
inline constexpr const char kParseTooShort[] = "premature end of input";
inline constexpr const char kParseTrailing[] = "trailing input";
inline constexpr const char kNoParseError[] = "a parse that succeeded has no error message";
inline constexpr const char kTimestampConversion[] = "时间戳转换失败";
inline constexpr const char kNanosecondLimit[] = "timestamp exceeds num_nanoseconds limit";
inline constexpr const char kAlreadyBorrowed[] = "Already mutably borrowed";

// Classes and start-up.
inline constexpr const char kNoConstructor[] = "No constructor defined for %U";
inline constexpr const char kNoConstructorUnknown[] = "No constructor defined for <unknown>";
inline constexpr const char kInitClass[] = "An error occurred while initializing class %s";
inline constexpr const char kInitAttribute[] = "An error occurred while initializing `%s.%s`";
inline constexpr const char kInitDict[] = "An error occurred while initializing `%s.__dict__`";
inline constexpr const char kNoExceptionSet[] = "attempted to fetch exception but none was set";
inline constexpr const char kSubinterpreter[] =
    "moxen does not support sub-interpreters: it was already imported by another interpreter "
    "of this process, and its classes belong to that interpreter "
    "(see the README, section \"Interpreters\")";

// A broken invariant: the interpreter names every built-in function with a str.
inline constexpr const char kFunctionNameNotText[] = "a built-in function's __name__ is not a str";

// Broken invariants of the class recipe, written to stderr before aborting.
inline constexpr const char kTooManySlots[] = "a class has more slots than the recipe holds";
inline constexpr const char kInstallingTooDeep[] = "class installations nested deeper than there are classes";

// An enumeration instance whose stored value is not a member (only memory
// that moxen did not write can hold one): "OrderStatus(7)".
inline constexpr const char kEnumUnknownValue[] = "%s(%d)";

// The C interface for native producers (moxen.h). Each refusal of a record
// field names it as "<Record>.<field>".
inline constexpr const char kFieldNotUtf8[] = "%s.%s: text is not valid UTF-8";
inline constexpr const char kFieldNullText[] = "%s.%s: text pointer is NULL but its size is %zu";
inline constexpr const char kFieldTextTooLong[] = "%s.%s: text of %zu bytes is longer than a str can be";
inline constexpr const char kFieldEnumValue[] = "%s.%s: %d is not a value of %s (0 to %d)";
inline constexpr const char kFieldDateTime[] =
    "%s.%s: not a date-time moxen can hold (seconds %lld, nanoseconds %u)";
inline constexpr const char kNullText[] = "text pointer is NULL but its size is %zu";
inline constexpr const char kClassId[] = "%d is not a moxen class id";
inline constexpr const char kEnumClassId[] = "%d is not the id of a moxen enumeration";
inline constexpr const char kEnumMemberValue[] = "%s has no member with value %d";
inline constexpr const char kNotEnumMember[] = "expected a member of %s, got '%s'";
inline constexpr const char kNotRecordOf[] = "expected a %s record, got '%s'";
inline constexpr const char kDatetimeNotOwner[] =
    "moxen converts date-times only in the interpreter that first imported it";
inline constexpr const char kNotOwner[] =
    "moxen's C interface belongs to the interpreter that first imported moxen, not to this one";

// moxen_testing, which makes records from Python for tests.
inline constexpr const char kEnumArgument[] = "expected an int or a member of %s";
inline constexpr const char kEnumOutOfRange[] = "%s has no member with value %U";
inline constexpr const char kNotRecord[] = "fields() takes a moxen record, not '%s'";

// moxen_arrow's Python functions; `%s()` is the function's name.
inline constexpr const char kArrowRecordClass[] =
    "%s(): record_class must be Pair, Candle, Order or Position, not %R";
inline constexpr const char kArrowNoStreamCapsule[] =
    "%s(): __arrow_c_stream__() of '%s' returned no live 'arrow_array_stream' capsule";
inline constexpr const char kArrowReleasedSchema[] = "%s(): the Arrow stream gave a released schema";
inline constexpr const char kArrowNotArrowData[] =
    "%s() takes Arrow data (an object with __arrow_c_stream__ or __arrow_c_array__: a pyarrow "
    "Table or RecordBatch, a polars DataFrame, a DuckDB result, ...), not '%s'";
inline constexpr const char kArrowNoArrayCapsules[] =
    "%s(): __arrow_c_array__() of '%s' returned no pair of live 'arrow_schema' and 'arrow_array' capsules";
inline constexpr const char kArrowIteratorBusy[] =
    "iter_batches(): this iterator is already running in another thread";
inline constexpr const char kArrowBatchRows[] = "to_arrow(): batch_rows must be at least 1, not %lld";
inline constexpr const char kArrowUnit[] = "to_arrow(): unit must be 'us' or 'ns', not '%s'";
inline constexpr const char kArrowNoClassToTell[] =
    "to_arrow(): no records to tell the class by; give it: to_arrow([], moxen.Candle)";
inline constexpr const char kArrowNotRecords[] = "to_arrow(): expected moxen records, got '%s'";
inline constexpr const char kArrowMixedItem[] = "to_arrow(): item %zd is '%s', not a %s";
inline constexpr const char kArrowOutsideNanos[] =
    "to_arrow(): item %zd, field '%s': %s is outside the range of timestamp[ns] "
    "(1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z)";

// moxen_arrow's opt-in pickling: reduce() and the rebuild functions.
inline constexpr const char kReduceNotMoxen[] = "reduce(): expected a moxen record or enumeration member, got '%s'";
inline constexpr const char kReduceTextTooLong[] = "reduce(): %s.%s is too long to pickle";
inline constexpr const char kRebuildNotBytes[] = "rebuild_record(): data must be bytes, not '%s'";
inline constexpr const char kRebuildEmpty[] = "rebuild_record(): the data is empty";
inline constexpr const char kRebuildRecordClassId[] = "rebuild_record(): %d is not the class id of a moxen record";
inline constexpr const char kRebuildEndsBefore[] = "rebuild_record(): the %s data ends before its field '%s'";
inline constexpr const char kRebuildEndsInside[] = "rebuild_record(): the %s data ends inside its field '%s'";
inline constexpr const char kRebuildTrailing[] = "rebuild_record(): %zd bytes after the %s data";
inline constexpr const char kRebuildMemberArgs[] = "rebuild_member() takes 2 arguments (%zd given)";
inline constexpr const char kRebuildEnumClassId[] =
    "rebuild_member(): %ld is not the class id of a moxen enumeration";
inline constexpr const char kRebuildMemberValue[] = "rebuild_member(): %ld is not a value of %s (0 to %d)";

}  // namespace moxen::msg
