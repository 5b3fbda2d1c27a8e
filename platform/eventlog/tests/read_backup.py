# Prints each record of a legacy event-log file as libevt reads it: number, event id,
# source, data in hex, then the strings.
import sys
import pyevt

f = pyevt.file()
f.open(sys.argv[1])
for i in range(f.number_of_records):
    r = f.get_record(i)
    print(r.identifier, "0x%08x" % r.event_identifier, r.source_name, (r.data or b"").hex(),
          "|".join(r.strings))
