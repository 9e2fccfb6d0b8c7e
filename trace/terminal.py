# The program's terminal, as the recorder gives it one: its output goes
# into files of the run's own, read back into the record in its place, and
# its input through a pipe that gets a line each time the program asks.
import codecs
import errno
import fcntl
import os
import struct
import termios

import dbg


class Terminal:
    """The program's output and input, and the record's account of them."""

    def __init__(self, config, events):
        self.config = config
        self.events = events  # the record's, where the output and input take their places
        self.stdout_error = None
        self.relay = self.config.get("relay")
        self.decoders = {}
        self.files = {}  # stream -> the file it goes to, open from its first look on

    def launch(self):
        """Starts the program, with these files as its standard streams."""
        work = self.config["work"]
        self.out_path = os.path.join(work, "stdout")
        self.err_path = os.path.join(work, "stderr")
        fifo = os.path.join(work, "stdin")
        os.mkfifo(fifo)
        # Opened for reading too, so that the program's open does not wait
        # for a writer; once closed, the program reads the end of input.
        self.input_fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        self.pending_input = b""
        self.input_closed = False
        self.own_input = b""
        for stream in ("out", "err"):
            self.decoders[stream] = codecs.getincrementaldecoder("utf-8")(errors="replace")
        env = dict(self.config.get("env", {}), TRACE_CONFIG=None)
        dbg.launch(self.config.get("args", []), self.config.get("name"), env,
                   (fifo, self.out_path, self.err_path), self.config.get("cpu"))

    def collect(self):
        """What the program wrote since the last look, in its place."""
        for stream, path in (("out", self.out_path), ("err", self.err_path)):
            if stream not in self.files:
                # Kept open, each read going on where the last ended.
                try:
                    self.files[stream] = open(path, "rb", buffering=0)
                except FileNotFoundError:
                    continue
            data = self.files[stream].readall()
            if not data:
                continue
            if stream == "out":
                self.show_live(data)
            text = self.decoders[stream].decode(data)
            if text:
                self.events.append([stream, text])

    def show_live(self, data):
        if self.relay is None or self.stdout_error:
            return
        try:
            while data:
                data = data[os.write(self.relay, data):]
        except OSError as error:
            self.stdout_error = errno.errorcode.get(error.errno, "") + ":" + os.strerror(error.errno)

    def next_line(self):
        """The next line of input: one of those given, or ours."""
        given = self.config.get("input")
        if given is not None:
            return given.pop(0).encode() if given else None
        while b"\n" not in self.own_input:
            try:
                chunk = os.read(0, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                rest, self.own_input = self.own_input, b""
                return rest or None
            self.own_input += chunk
        line, _, self.own_input = self.own_input.partition(b"\n")
        return line + b"\n"

    def wants_input(self):
        """At a read of standard input with nothing waiting in the pipe,
        hand over one line, or the end of the input."""
        if dbg.arguments(1)[0] != 0 or self.input_closed:
            return
        waiting = struct.unpack("i", fcntl.ioctl(self.input_fd, termios.FIONREAD, b"\0" * 4))[0]
        if waiting or self.pending_input:
            self.pending_input = self.pending_input[self.write_input(self.pending_input):]
            return
        self.collect()  # the prompt, before the wait for an answer
        line = self.next_line()
        if line is None:
            os.close(self.input_fd)
            self.input_closed = True
            return
        self.events.append(["in", line.decode("utf-8", errors="replace")])
        self.pending_input = line[self.write_input(line):]

    def write_input(self, data):
        try:
            return os.write(self.input_fd, data)
        except BlockingIOError:
            return 0
