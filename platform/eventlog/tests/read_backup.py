# Prints each record of a legacy event-log file as libevt reads it: number, event id,
# source, data in hex, then the strings. With --names the computer name and the user's
# SID ("-" for none) come after the source.
import sys
import pyevt


def data(record):
    try:
        return record.data or b""
    except OSError:  # libevt reports a record without data as an error
        return b""


f = pyevt.file()
f.open(sys.argv[1])
names = "--names" in sys.argv[2:]
for i in range(f.number_of_records):
    r = f.get_record(i)
    fields = [r.identifier, "0x%08x" % r.event_identifier, r.source_name]
    if names:
        fields += [r.computer_name, r.user_security_identifier or "-"]
    print(*fields, data(r).hex(), "|".join(r.strings))
