"""Where a call keeps its integer arguments, its return address and its
result, on x86-64 and on arm64: the same under either debugger, which gives
only a register's value and memory."""
import struct


class Convention:
    def __init__(self, register, read_memory):
        self.register, self.read_memory = register, read_memory
        self.arm = False  # set once the program runs

    def arguments(self, count):
        """The first count integer arguments of a call, at its first instruction."""
        return [self.register(r) for r in (("x0", "x1") if self.arm else ("rdi", "rsi"))[:count]]

    def return_address(self):
        """(where a call just begun returns to, the stack pointer after it returns)."""
        sp = self.register("sp")
        if self.arm:
            return self.register("x30"), sp
        return struct.unpack("<Q", self.read_memory(sp, 8))[0], sp + 8

    def result(self):
        """What a call returns in its register, at its return instruction."""
        return self.register("x0" if self.arm else "rax")

    def stack_pointer(self):
        return self.register("sp")

    def top_at_return(self):
        """The canonical frame address of the call standing at its return
        instruction: where the stack pointer was before the call, just above
        the return address on x86-64, and back there on arm64."""
        return self.register("sp") + (0 if self.arm else 8)


def register_of(code, size, dbg):
    """Where a call hands back a value of this type code and size: "int"
    for a number or a pointer, "float" for a float or a double; None where
    it does not come back whole in one register."""
    if code in (dbg.TYPE_CODE_INT, dbg.TYPE_CODE_BOOL, dbg.TYPE_CODE_ENUM, dbg.TYPE_CODE_PTR,
                dbg.TYPE_CODE_CHAR) and 0 < size <= 8:
        return "int"
    if code == dbg.TYPE_CODE_FLT and size in (4, 8):
        return "float"
    return None
