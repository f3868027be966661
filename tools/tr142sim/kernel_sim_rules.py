"""What may differ between a hosted tr142sim trace and the same scenario's
trace in a real kernel, each as a named rule with its reason. A rule turns
both traces into the same text where the difference cannot be avoided; any
other difference is a fault of the hosted platform or of the kernel layer.
"""
import difflib
import re

# (name, reason, function from a line to its normalised form). Nothing a
# real kernel does differently needs one: even `show platform`'s live
# allocations agree, because the kernel layer counts the module's own slab
# objects and netlink buffers as the hosted slab does.
RESET_LINE = re.compile(r"\[([A-Za-z0-9_]+):[0-9]+\] reset value")

RULES = [
    ("reset-line",
     "the reset log line names the source line it was printed from; the hosted "
     "golden comparison takes any number there too, so an edit of the source "
     "does not make a golden file wrong",
     lambda line: RESET_LINE.sub(r"[\1:LINE] reset value", line)),
]


def normalise(text):
    lines = text.split("\n")
    for _name, _why, rule in RULES:
        lines = [rule(line) for line in lines]
    return lines


def compare(expected, actual, what="trace"):
    """The differences, as a list with one unified diff (empty: the same)."""
    want, got = normalise(expected), normalise(actual)
    if want == got:
        return []
    diff = difflib.unified_diff(want, got, "hosted " + what, "kernel " + what, lineterm="", n=2)
    return ["\n".join(diff)]
