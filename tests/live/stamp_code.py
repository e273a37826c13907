"""The capture stamp the test cameras draw into every picture, and its
reading. A row band of 40 blocks, 16 pixels high, each black (luma 16) or
white (luma 235): the value's bits, most significant at the left. The band
repeats on every other 16-pixel row; the rows between carry a gradient that
moves by two pixels a picture. Chroma is neutral."""

BITS = 40
BAND = 16
BLACK, WHITE = 16, 235


def _stamp_row(width, value):
    block = width // BITS
    row = bytearray()
    for bit in range(BITS):
        on = (value >> (BITS - 1 - bit)) & 1
        row += bytes([WHITE if on else BLACK]) * block
    row += bytes([BLACK]) * (width - len(row))
    return bytes(row)


_gradients = {}


def _gradient_row(width, count):
    line = _gradients.get(width)
    if line is None:
        line = bytes((16 + (x * 3) % 220) for x in range(width + 512))
        _gradients[width] = line
    shift = (count * 2) % 512
    return line[shift:shift + width]


def picture(width, height, value, count):
    """An I420 picture stamped with `value` (taken modulo 2^BITS)."""
    value &= (1 << BITS) - 1
    stamp = _stamp_row(width, value) * BAND
    moving = _gradient_row(width, count) * BAND
    luma = bytearray()
    band = 0
    while len(luma) < width * height:
        luma += stamp if band % 2 == 0 else moving
        band += 1
    del luma[width * height:]
    chroma = bytes([128]) * ((width // 2) * (height // 2) * 2)
    return bytes(luma) + chroma


def read(luma, width, height, stride=None, band=0):
    """The value of the stamp in row band `band` (even) of a luma plane."""
    stride = stride or width
    block = width // BITS
    y = band * BAND + BAND // 2
    value = 0
    for bit in range(BITS):
        x = bit * block + block // 2
        value = (value << 1) | (1 if luma[y * stride + x] > 125 else 0)
    return value
