// Every text that moxen itself shows to Python users, named once.
//
// The interpreter's own messages (OverflowError of int conversion, the
// ValueError of a year out of range, ...) pass through untouched and are
// not repeated here.
#pragma once

#include <cinttypes>  // PRId64 and its kin, in the formats of Arrow's 64-bit counts

namespace moxen::msg {

// Binding of call arguments; each is preceded by the function name and "()".
inline constexpr const char kTooManyPositional[] = "%s() takes %zd positional arguments but %zd %s given";
inline constexpr const char kUnexpectedKeyword[] = "%s() got an unexpected keyword argument '%U'";
inline constexpr const char kMultipleValues[] = "%s() got multiple values for argument '%s'";
inline constexpr const char kMissingArguments[] = "%s() missing %zd required positional %s: %U";
// Only for rows with defaults or positional-only parameters (moxen has none).
inline constexpr const char kTooManyPositionalRange[] =
    "%s() takes from %zd to %zd positional arguments but %zd %s given";
inline constexpr const char kPositionalAsKeyword[] =
    "%s() got some positional-only arguments passed as keyword arguments: '%s'";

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

// Argument conversion by the companions' converters, each behind the
// argument prefix: "argument 'batch_rows': must be an int from 1 to ...".
inline constexpr const char kBytesLabel[] = "bytes";
inline constexpr const char kIntOutside[] = "must be an int from %lld to %lld, not %lld";
inline constexpr const char kIntBeyond64Bits[] = "must be an int from %lld to %lld; this one does not fit in 64 bits";
inline constexpr const char kNotChoice[] = "must be %s, not %U";
inline constexpr const char kCutValue[] = "%U...";  // a value shown only in part
inline constexpr const char kNotCapsule[] = "'%U' object cannot be converted to a PyCapsule named '%s'";
inline constexpr const char kCapsuleOtherName[] = "a PyCapsule named '%.100s' cannot be converted to one named '%s'";
inline constexpr const char kCapsuleUnnamed[] = "a PyCapsule without a name cannot be converted to one named '%s'";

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

// moxen_arrow's Python functions; `%s()` is the function's name. Their
// record_class argument, behind the argument prefix: a class is named by its
// name, anything else by its type.
inline constexpr const char kArrowRecordClassIsClass[] =
    "must be Pair, Candle, Order or Position, not the class '%U'";
inline constexpr const char kArrowRecordClassNotClass[] =
    "must be Pair, Candle, Order or Position, not an object of type '%U'";
inline constexpr const char kArrowNoStreamCapsule[] =
    "%s(): __arrow_c_stream__() of '%s' returned no live 'arrow_array_stream' capsule";
// A stream with one of its callbacks NULL: "get_next is NULL".
inline constexpr const char kArrowNullCallback[] =
    "%s(): __arrow_c_stream__() of '%s' returned a stream whose %s is NULL";
inline constexpr const char kArrowReleasedSchema[] = "%s(): the Arrow stream gave a released schema";
inline constexpr const char kArrowNotArrowData[] =
    "%s() takes Arrow data (an object with __arrow_c_stream__ or __arrow_c_array__: a pyarrow "
    "Table or RecordBatch, a polars DataFrame, a DuckDB result, ...), not '%s'";
inline constexpr const char kArrowNoArrayCapsules[] =
    "%s(): __arrow_c_array__() of '%s' returned no pair of live 'arrow_schema' and 'arrow_array' capsules";
inline constexpr const char kArrowIteratorBusy[] =
    "iter_batches(): this iterator is already running in another thread";
inline constexpr const char kArrowNoClassToTell[] =
    "to_arrow(): no records to tell the class by; give it: to_arrow([], moxen.Candle)";
inline constexpr const char kArrowNotRecords[] = "to_arrow(): expected moxen records, got '%s'";
inline constexpr const char kArrowMixedItem[] = "to_arrow(): item %zd is '%s', not a %s";
inline constexpr const char kArrowOutsideNanos[] =
    "to_arrow(): item %zd, field '%s': %s is outside the range of timestamp[ns] "
    "(1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z)";

// moxen_arrow's reader (from_arrow(), iter_batches()): the schema, and each
// field bound to its column by name.
inline constexpr const char kArrowNotStruct[] = "expected a table of columns (an Arrow struct), got %s";
inline constexpr const char kArrowSchemaChildren[] = "invalid Arrow schema: %" PRId64 " children";
inline constexpr const char kArrowSchemaNullChild[] = "invalid Arrow schema: child %" PRId64 " is NULL";
inline constexpr const char kArrowMissingColumns[] = "%s needs columns that the data lacks: %s";
// The missing columns' list: 'code', 'open', 'trades'.
inline constexpr const char kArrowMissingFirst[] = "'%s'";
inline constexpr const char kArrowMissingNext[] = ", '%s'";
// A field's name on more than one column ("the data has 2 columns named
// 'price', and Order.price is read from exactly one; ...").
inline constexpr const char kArrowDuplicateColumn[] =
    "the data has %" PRId64 " columns named '%s', and %s.%s is read from exactly one; rename or drop the others";
inline constexpr const char kArrowNoTimeZone[] =
    "column '%s': %s has no time zone, and moxen takes UTC instants only; declare the column UTC "
    "first (pyarrow: pyarrow.compute.assume_timezone(column, 'UTC'), or a cast to "
    "pyarrow.timestamp('%s', tz='UTC'); polars: .dt.replace_time_zone('UTC'); DuckDB: TIMESTAMPTZ "
    "with the session's TimeZone set to 'UTC')";
inline constexpr const char kArrowNotUtcColumn[] =
    "column '%s': %s is not in UTC; convert it first (pyarrow: a cast to "
    "pyarrow.timestamp('%s', tz='UTC'); polars: .dt.convert_time_zone('UTC'))";
inline constexpr const char kArrowColumnType[] =
    "column '%s' is %s, which %s field (%s.%s) cannot be read from; it takes %s";
// A column type that has no name of its own, shown by its format.
inline constexpr const char kArrowUnnamedFormat[] = "Arrow format '%.40s'";

// moxen_arrow's reader: an array that breaks the layout its format gives it.
// Each detail below is wrapped as "invalid Arrow data in column 'open': the
// array is NULL"; a dictionary's own array adds "'s dictionary" to the column.
inline constexpr const char kArrowMalformed[] = "invalid Arrow data in column '%s'%s: %s";
inline constexpr const char kArrowMalformedOfDictionary[] = "'s dictionary";
inline constexpr const char kArrowMalformedNull[] = "the array is NULL";
inline constexpr const char kArrowMalformedReleased[] = "the array is released";
inline constexpr const char kArrowMalformedLength[] = "length %" PRId64;
inline constexpr const char kArrowMalformedOffset[] = "offset %" PRId64;
inline constexpr const char kArrowMalformedEndOverflows[] = "offset + length overflows";
inline constexpr const char kArrowMalformedShort[] = "length %" PRId64 " is shorter than the %" PRId64 " rows read";
inline constexpr const char kArrowMalformedNullCount[] = "null_count %" PRId64;
inline constexpr const char kArrowMalformedNullsExceed[] = "null_count %" PRId64 " exceeds length %" PRId64;
// "2 buffers where its format has 3", or "has at least 3" for a string view.
inline constexpr const char kArrowMalformedBuffers[] = "%" PRId64 " buffers where its format has %s%" PRId64;
inline constexpr const char kArrowMalformedAtLeast[] = "at least ";
inline constexpr const char kArrowMalformedNoBuffers[] = "no buffers";
inline constexpr const char kArrowMalformedChildren[] = "%" PRId64 " children where its format has none";
inline constexpr const char kArrowMalformedNoValidity[] = "null_count %" PRId64 " but no validity bitmap";
inline constexpr const char kArrowMalformedNoValues[] = "no values buffer";
inline constexpr const char kArrowMalformedNegativeOffset[] = "offset %" PRId64 " at element %" PRId64 " is negative";
inline constexpr const char kArrowMalformedDescending[] =
    "offsets descend at element %" PRId64 " (%" PRId64 " after %" PRId64 ")";
inline constexpr const char kArrowMalformedNoData[] = "no data buffer";
inline constexpr const char kArrowMalformedNoSizes[] = "no buffer of data buffer sizes";
inline constexpr const char kArrowMalformedDataSize[] = "data buffer %" PRId64 " has size %" PRId64;
inline constexpr const char kArrowMalformedNullData[] = "data buffer %" PRId64 " is NULL";

// moxen_arrow's reader: a batch, before and around its columns.
inline constexpr const char kArrowMalformedBatch[] =
    "invalid Arrow data: a batch of length %" PRId64 ", offset %" PRId64 ", %" PRId64 " buffers and %" PRId64
    " children, for a schema of %" PRId64 " columns";
inline constexpr const char kArrowBatchEndOverflows[] = "invalid Arrow data: the batch's offset + length overflows";
inline constexpr const char kArrowNullRow[] = "row %" PRId64 " is null, and %s has no optional fields";
inline constexpr const char kArrowNoDictionary[] =
    "invalid Arrow data in column '%s': a dictionary column without its dictionary";
inline constexpr const char kArrowEntryOutside[] =
    "invalid Arrow data in column '%s': dictionary entry %" PRId64 " points outside its buffers";

// moxen_arrow's reader: a value its field cannot hold. Each detail below is
// wrapped as "column 'open', row 3: null, and Candle has no optional fields".
inline constexpr const char kArrowRefused[] = "column '%s', row %" PRId64 ": %s";
inline constexpr const char kArrowRefusedNull[] = "null, and %s has no optional fields";
inline constexpr const char kArrowRefusedIndex[] =
    "dictionary index %" PRId64 " is outside the dictionary's %" PRId64 " entries";
inline constexpr const char kArrowRefusedIndexUnsigned[] =
    "dictionary index %" PRIu64 " is outside the dictionary's %" PRId64 " entries";
inline constexpr const char kArrowRefusedNotMember[] = "%s is not a member of %s";
inline constexpr const char kArrowRefusedEntryOutside[] =
    "invalid Arrow data: dictionary entry %" PRId64 " points outside its buffers";
inline constexpr const char kArrowRefusedViewOutside[] =
    "invalid Arrow data: the string view points outside its buffers";
inline constexpr const char kArrowRefusedInexactUnsigned[] = "%" PRIu64 " is not exactly a float64";
inline constexpr const char kArrowRefusedInexact[] = "%" PRId64 " is not exactly a float64";
inline constexpr const char kArrowRefusedInt64Unsigned[] = "%" PRIu64 " does not fit in int64";
inline constexpr const char kArrowRefusedInt32Unsigned[] = "%" PRIu64 " does not fit in int32";
inline constexpr const char kArrowRefusedInt32[] = "%" PRId64 " does not fit in int32";
inline constexpr const char kArrowRefusedEnumUnsigned[] = "%" PRIu64 " is not a value of %s (0 to %d)";
inline constexpr const char kArrowRefusedEnum[] = "%" PRId64 " is not a value of %s (0 to %d)";
inline constexpr const char kArrowRefusedYears[] =
    "%" PRId64 " %s since the epoch is outside the years moxen holds (-262143 to 262142)";
// A text that moxen's makers would refuse, told as "column 'code', row 3:
// <value>: text is not valid UTF-8". Like the value of
// kArrowRefusedNotMember, the shown value opens the detail.
inline constexpr const char kArrowRefusedNotUtf8[] = "%s: text is not valid UTF-8";

// moxen_arrow's reader: a producer's stream that failed, with its own
// message or, when it gives none, the text of its error number.
inline constexpr const char kArrowStreamFailed[] = "the Arrow stream failed %s: %s (error %d)";
inline constexpr const char kArrowStreamFailedSchema[] = "to give its schema";
inline constexpr const char kArrowStreamFailedNext[] = "to give its next batch";

// moxen_arrow's writer: the ArrowStream of to_arrow(), and what its C stream
// tells a consumer through get_last_error.
inline constexpr const char kArrowStreamRepr[] = "<moxen_arrow.ArrowStream of %zd %s records>";
inline constexpr const char kArrowStreamNoMemory[] = "out of memory";
inline constexpr const char kArrowStreamFinished[] = "the interpreter has finished";
inline constexpr const char kArrowStreamUnreadable[] = "a record could not be read";
inline constexpr const char kArrowStreamTextTooLong[] =
    "row %zd, column '%s': a text of %zu bytes does not fit utf8 (2147483647 bytes at most); "
    "ask for the column as large_string (in pyarrow: pyarrow.table(stream, schema=...))";
inline constexpr const char kArrowStreamOutsideNanos[] =
    "row %zd: column '%s': %s is outside the range of timestamp[ns]";

// moxen_arrow's opt-in pickling: reduce() and the rebuild functions.
inline constexpr const char kReduceNotMoxen[] = "reduce(): expected a moxen record or enumeration member, got '%s'";
inline constexpr const char kReduceTextTooLong[] = "reduce(): %s.%s is too long to pickle";
inline constexpr const char kRebuildEmpty[] = "rebuild_record(): the data is empty";
inline constexpr const char kRebuildRecordClassId[] = "rebuild_record(): %d is not the class id of a moxen record";
inline constexpr const char kRebuildEndsBefore[] = "rebuild_record(): the %s data ends before its field '%s'";
inline constexpr const char kRebuildEndsInside[] = "rebuild_record(): the %s data ends inside its field '%s'";
inline constexpr const char kRebuildTrailing[] = "rebuild_record(): %zd bytes after the %s data";
inline constexpr const char kRebuildEnumClassId[] =
    "rebuild_member(): %ld is not the class id of a moxen enumeration";
inline constexpr const char kRebuildMemberValue[] = "rebuild_member(): %ld is not a value of %s (0 to %d)";

}  // namespace moxen::msg
