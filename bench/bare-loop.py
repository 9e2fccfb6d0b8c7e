# The debugger's own loop over the recorder's breakpoints, reading nothing:
# the floor bench/trace-views measures the recorder against. Run by an
# adapter in place of the recorder (TRACE_BARE), with TRACE_CONFIG as the
# recorder's, and writes how many stops it made to config["record"]; with
# TRACE_BARE_INSIDE, the same loop made inside gdb's breakpoint callbacks.
import json
import os

import dbg
from steps import Source

with open(os.environ["TRACE_CONFIG"], encoding="utf-8") as config_file:
    config = json.load(config_file)


class NoGlobals:
    def find(self, *_):
        pass


stdin = os.path.join(config["work"], "bare-stdin")
with open(stdin, "w", encoding="utf-8") as out:
    out.write("".join(config["input"] or []))
dbg.launch(config["args"], None, {}, (stdin, os.devnull, os.devnull), 0)
Source(config).place_breakpoints(NoGlobals())
stops = 0
if os.environ.get("TRACE_BARE_INSIDE"):
    # gdb's callback at each stop, where the recorder works under gdb: it
    # only counts, and the program goes on without a stop of gdb's.
    def counted(_):
        global stops
        stops += 1
        return True

    dbg.handle_inside(lambda _: False, counted)
while dbg.resume()[0] == "stop":
    stops += 1
with open(config["record"], "w", encoding="utf-8") as out:
    json.dump({"stops": stops}, out)
