"""Checks on what a host passes before it reaches a C argument: ctypes
would wrap an integer that does not fit and C would stop a string at a NUL,
so both are refused here with a message naming the argument."""
import operator

INT32_MIN, INT32_MAX = -(2 ** 31), 2 ** 31 - 1
INT64_MIN, INT64_MAX = -(2 ** 63), 2 ** 63 - 1


def integer(value, what, low, high):
    """`value` as a Python int (no float, no truncation), within [low, high]."""
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise OverflowError(f"{what} {number} is outside {low} … {high}")
    return number


def int32(value, what):
    return integer(value, what, INT32_MIN, INT32_MAX)


def int64(value, what):
    return integer(value, what, INT64_MIN, INT64_MAX)


def size(value, what="size"):
    """A (width, height) pair of positive int32 values."""
    try:
        width, height = value
    except (TypeError, ValueError):
        raise ValueError(f"{what} must be (width, height), not {value!r}") from None
    width, height = int32(width, f"{what} width"), int32(height, f"{what} height")
    if width <= 0 or height <= 0:
        raise ValueError(f"{what} must be (width, height) with both above 0, not "
                         f"({width}, {height}); give None for the decoded size")
    return width, height


def rectangle(value, what="crop"):
    """An (x, y, width, height) rectangle: x, y at 0 or above, sizes above 0."""
    try:
        x, y, width, height = value
    except (TypeError, ValueError):
        raise ValueError(f"{what} must be (x, y, width, height), not {value!r}") from None
    x, y = int32(x, f"{what} x"), int32(y, f"{what} y")
    width, height = size((width, height), what)
    if x < 0 or y < 0:
        raise ValueError(f"{what} must start at x, y of 0 or more, not ({x}, {y})")
    return x, y, width, height


def no_nul(text, what):
    """`text` unless it holds a NUL (the message gives its place, not the
    text, which may carry a password)."""
    place = text.find("\0" if isinstance(text, str) else b"\0")
    if place >= 0:
        raise ValueError(f"{what} contains a NUL character (at {place})")
    return text


def option_pairs(options, reserved=()):
    """`options` (str -> str) as the library's "key=value;..." text. A ';'
    anywhere or an '=' in a key would start another option, and a NUL would
    end the text, so they are refused; '=' in a value is the value's own
    (the library splits each pair at its first '=')."""
    pairs = []
    for key, value in (options or {}).items():
        if not isinstance(key, str) or not isinstance(value, str):
            raise TypeError("options must map str to str")
        if key in reserved:
            raise ValueError(f"give {key} as the keyword argument, not in options")
        if not key or any(c in key for c in ";=\0"):
            raise ValueError(f"option key {key!r}: a key must be non-empty without ';', '=' "
                             "or NUL")
        for bad, name in ((";", "';'"), ("\0", "a NUL character")):
            if bad in value:
                # The value itself is not repeated: it may be a password.
                raise ValueError(f"the value of option {key!r} holds {name}, which would end it")
        pairs.append(f"{key}={value}")
    return ";".join(pairs)
