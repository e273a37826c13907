"""The ctypes declarations against include/framebridge.h: every function the
package declares is in the header with the same argument and result types."""
import ctypes
import os
import re
import subprocess

import pytest

from conftest import ROOT
from framebridge import _capi

HEADER = os.environ.get("FRAMEBRIDGE_HEADER", os.path.join(ROOT, "include", "framebridge.h"))


def header_functions():
    text = open(HEADER, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    # A function-pointer parameter is a pointer: "void (*callback)(...)" -> "void* callback".
    text = re.sub(r"\(\s*\*\s*(\w+)\s*\)\s*\([^)]*\)", r"* \1", text)
    found = {}
    for result, name, params in re.findall(
            r"FRAMEBRIDGE_API\s+([\w\s\*]+?)\s*\b(\w+)\s*\(([^)]*)\)\s*;", text):
        params = [p.strip() for p in params.replace("\n", " ").split(",")]
        found[name] = (result.strip(), [] if params == ["void"] else params)
    return found


def kind_of_c(declaration):
    declaration = re.sub(r"\s+", " ", declaration)
    if "*" in declaration or "[" in declaration:
        return "pointer"
    base = declaration.replace("const ", "").split()[0]
    pointer_bits = f"i{8 * ctypes.sizeof(ctypes.c_void_p)}"
    return {"int32_t": "i32", "int64_t": "i64", "double": "f64", "intptr_t": pointer_bits,
            "void": "void"}[base]


def kind_of_ctypes(t):
    if t is None:
        return "void"
    if t in (ctypes.c_void_p, ctypes.c_char_p) or issubclass(t, (ctypes._Pointer, ctypes._CFuncPtr)):
        return "pointer"
    if t is ctypes.c_double:
        return "f64"
    return f"i{8 * ctypes.sizeof(t)}"   # c_ssize_t is c_int64 or c_int32 by the platform


FUNCTIONS = sorted(_capi._FUNCTIONS.items())


@pytest.mark.parametrize("name,declared", FUNCTIONS, ids=[n for n, _ in FUNCTIONS])
def test_declaration_matches_the_header(name, declared):
    functions = header_functions()
    assert name in functions, f"{name} is not in the header"
    result, params = functions[name]
    restype, argtypes = declared
    # DescribeResult's static text is taken as an address so ctypes never owns it.
    assert kind_of_ctypes(restype) == kind_of_c(result)
    assert [kind_of_ctypes(t) for t in argtypes] == [kind_of_c(p) for p in params]


def test_struct_sizes_are_the_headers():
    # Offsets of the last members, from the header's layout (C's own alignment).
    assert ctypes.sizeof(_capi.AvpStreamInfo) == 136
    assert _capi.AvpStreamInfo.frameCount.offset == 80
    # Its second version: the first ended after durationMs, at 128.
    assert _capi.AvpStreamInfo.streamIndex.offset == 128
    # AvpPacket's second version: the first ended after position, at 80.
    assert ctypes.sizeof(_capi.AvpPacket) == 88
    assert _capi.AvpPacket.wallClockUs.offset == 80
    # FbFrameInfo's second version: the first ended after isCorrupt, at 76
    # (80 with its padding).
    assert ctypes.sizeof(_capi.FbFrameInfo) == 88
    assert _capi.FbFrameInfo.framesDropped.offset == 76


def test_struct_layouts_are_the_c_compilers():
    # `c_reference layout` prints what the compiler made of the header: each
    # struct's size, then each member's offset.
    reference = os.environ.get("FRAMEBRIDGE_C_REFERENCE")
    if not reference:
        pytest.skip("FRAMEBRIDGE_C_REFERENCE names no layout program (ctest sets it)")
    done = subprocess.run([reference, "layout"], capture_output=True, text=True, check=True)
    members = {}
    for line in done.stdout.splitlines():
        name, value = line.rsplit(" ", 1)
        if "." in name:
            struct, member = name.split(".")
            members.setdefault(struct, []).append(member)
            assert getattr(getattr(_capi, struct), member).offset == int(value), name
        else:
            assert ctypes.sizeof(getattr(_capi, name)) == int(value), name
    assert members, "the layout program printed no members"
    for struct, names in members.items():
        assert [field[0] for field in getattr(_capi, struct)._fields_] == names, struct


def header_constants():
    text = open(HEADER, encoding="utf-8").read()
    found = {name: int(value) for name, value in
             re.findall(r"#define\s+(FB_\w+)\s+\(?(-?\d+)\)?", text)}
    found.update((name, -(2 ** 63)) for name in re.findall(r"#define\s+(FB_\w+)\s+INT64_MIN", text))
    return found


def test_result_codes_and_codec_codes_are_the_headers():
    constants = header_constants()
    declared = {name: value for name, value in vars(_capi).items() if name.startswith("FB_")}
    assert declared and all(name in constants for name in declared), \
        sorted(set(declared) - set(constants))
    assert {name: constants[name] for name in declared} == declared


def test_every_result_code_of_the_header_has_its_exception_class():
    from framebridge import errors
    families = {"FB_DECODE_": "decoding", "FB_READER_": "reader", "FB_VIDEO_": "video",
                "FB_PLANES_": "planes", "FB_OUTPUT_": "output", "FB_CONVERT_": "color_converter"}
    for name, value in header_constants().items():
        family = next((f for prefix, f in families.items() if name.startswith(prefix)), None)
        if family and value < 0 and name not in ("FB_DECODE_END_OF_STREAM", "FB_DECODE_AGAIN",
                                                 "FB_READER_READ_FAILED"):
            assert (family, value) in errors._CLASSES, name


RESULT_FAMILIES = {"DECODE": 1, "OUTPUT": 2, "CONVERT": 3, "READER": 4, "VIDEO": 5, "PLANES": 6}


def header_result_lists():
    """{family prefix: [(NAME, text)]} from the header's FB_<FAMILY>_RESULTS(X)
    lists, the texts' string pieces joined as C joins them."""
    text = open(HEADER, encoding="utf-8").read()
    found = {}
    for prefix, body in re.findall(r"#define FB_(\w+?)_RESULTS\(X\)((?:.*\\\n)*.*)", text):
        entries = []
        for name, pieces in re.findall(r"X\((FB_\w+),((?:\s*\\?\s*\"(?:[^\"\\]|\\.)*\")+)\s*\)", body):
            entries.append((name, "".join(re.findall(r"\"((?:[^\"\\]|\\.)*)\"", pieces))))
        found[prefix] = entries
    return found


def test_every_result_code_of_the_header_is_in_its_family_list_once():
    lists = header_result_lists()
    assert sorted(lists) == sorted(RESULT_FAMILIES)
    constants = header_constants()
    for prefix, entries in lists.items():
        names = [name for name, _ in entries]
        defined = sorted(n for n in constants if n.startswith(f"FB_{prefix}_"))
        assert sorted(names) == defined, prefix
        numbers = [constants[name] for name in names]
        assert len(set(numbers)) == len(numbers), f"a number with two names in FB_{prefix}_"


def test_every_result_code_is_declared_in_python():
    declared = {name for name in vars(_capi) if name.startswith("FB_")}
    for prefix in RESULT_FAMILIES:
        missing = [n for n in header_constants() if n.startswith(f"FB_{prefix}_") and n not in declared]
        assert not missing, missing


def test_describe_result_answers_the_headers_texts():
    constants = header_constants()
    checked = 0
    for prefix, entries in header_result_lists().items():
        for name, text in entries:
            assert _capi.describe(RESULT_FAMILIES[prefix], constants[name]) == text, name
            checked += 1
    assert checked >= 60, "the header's result lists were read"


def test_the_shared_conditions_have_one_number_in_the_reader_and_the_video_family():
    constants = header_constants()
    reader = {n[len("FB_READER_"):]: v for n, v in constants.items() if n.startswith("FB_READER_")}
    video = {n[len("FB_VIDEO_"):]: v for n, v in constants.items() if n.startswith("FB_VIDEO_")}
    for condition in set(reader) & set(video):
        assert reader[condition] == video[condition], condition
    # A condition of one family only uses no number the other gives another meaning.
    video_only = {v for c, v in video.items() if c not in reader}
    reader_only = {v for c, v in reader.items() if c not in video}
    assert not video_only & set(reader.values()) and not reader_only & set(video.values())
