#!/usr/bin/env python3
"""Post-processing of the code soapcpp2 generates from definitions.h.

Usage: postprocess.py clean GENERATED_DIR
       postprocess.py rewrite GENERATED_DIR SHARD_COUNT

"clean" removes the parts of an earlier run (their number may shrink).

Rewrites the generated serializers (soapC_*.cpp) in place where the
generator's code departs from how the layer must behave, then writes the
fixed set of shard files soap_shard_NN.cpp, each including a share of the
generated parts, so that the build lists the same outputs whatever number
of parts the generator made.  Every rewrite must match at least once: a
rewrite that matches nothing means the generator changed, and the build
fails rather than silently producing different behaviour.
"""
import glob
import os
import re
import sys

# Struct readers: check an incoming xsi:type against the expected type
# (SOAP_TYPE on a mismatch).  The envelope's own structs are left alone.
STRUCT_READER = re.compile(
    r"(\tif \(soap_element_begin_in\(soap, tag, [01], NULL\)\)\n\t\treturn NULL;\n)"
    r"\t\(void\)type; /\* appease -Wall -Werror \*/\n"
    r"(\ta = \(struct (\w+)\*\)soap_id_enter)")

# Classes derived from xsd__anyType: always write their own type name, also
# as members (which pass an empty one).
OWN_TYPE = re.compile(r'(soap_element_begin_out\(soap, tag, [^\n]*?), type \? type : ("[^"]+")\)')

# SOAP-encoded arrays: xsi:type "SOAP-ENC:Array" before the array attributes.
ARRAY_OUT = re.compile(r"\bsoap_array_begin_out\(soap, tag, id, t, NULL\)")
# ... and on fixed-size arrays (the 16-byte hashes) too.
FIXED_ARRAY_OUT = re.compile(
    r"\bsoap_array_begin_out\(soap, tag, (soap_embedded_id\(soap, id, a, SOAP_TYPE_\w+\)), "
    r"(\"[^\"]+\"), 0\)")

# bool: any integer is accepted (0 false, anything else true).
BOOL_RANGE = re.compile(r"if \(soap_s2long\(soap, s, &n\) \|\| n < 0 \|\| n > 1\)")

# Announced array sizes: pre-allocation is bounded, larger or unparsable
# sizes read item by item (instead of failing with SOAP_OCCURS).
PRESIZE = re.compile(
    r"\t\tif \(\*soap->arraySize\)\n\t\t\{\n"
    r"\t\t\tsoap_getsizes\(soap->arraySize, &a->__size, 1\);\n"
    r"\t\t\ta->__size -= j = soap_getoffsets\(soap->arrayOffset, &a->__size, NULL, 1\);\n"
    r"\t\t\tif \(\(size_t\)a->__size > soap->maxoccurs\)\n"
    r"\t\t\t\{\tsoap->error = SOAP_OCCURS;\n\t\t\t\treturn NULL;\n\t\t\t\}\n")
# ... and a pointer array read item by item keeps its announced length.
POINTER_SAVE = re.compile(
    r"(\t\t\ta->__ptr = \([\w: ]+ \*\*\)soap_save_block\(soap, NULL, NULL, 1\);\n)")

# ... and arrays read item by item take any number of items (the length of
# the text bounds them), instead of failing with SOAP_OCCURS past maxoccurs.
ITEM_LIMIT = re.compile(
    r"\t\t\t\tif \(\(size_t\)a->__size > soap->maxoccurs\)\n"
    r"\t\t\t\t\{\tsoap->error = SOAP_OCCURS;\n\t\t\t\t\treturn NULL;\n\t\t\t\t\}\n")

# The chunk buffer inside qzft-file-chunk-t is declared under the XML name
# xsd:unsignedByte (what peers type it with); its reader also accepts the
# buffer's own type name, with which a peer may type it as well.
CHUNK_BUFF_TYPE = re.compile(
    r"(soap_in_xsd__unsignedByte__\(struct soap \*soap, const char \*tag, "
    r"struct xsd__qzft_file_chunk_buff \*a, const char \*type\)\n\{\n(?:[^\n]*\n){2})"
    r"(\tif \(\*soap->type && soap_match_tag\(soap, soap->type, type\))( && )")


# Undeclared children with an id: when reading them by their type fails
# after it began, the read fails (the runtime skipped them, keeping
# references into what the failed read released).
FAILED_INDEPENDENT = re.compile(
    r"if \(!\*soap->id \|\| !soap_getelement\(soap, NULL, &t\)\)")


def rewrite(text, counts):
    def struct_reader(m):
        if m.group(3).startswith("SOAP_ENV__"):
            return m.group(0)
        counts["P1"] += 1
        return (m.group(1) + "\tif (QZGSR_CheckStructType(soap, type))\n\t\treturn NULL;\n" +
                m.group(2))

    text = STRUCT_READER.sub(struct_reader, text)
    text, n = OWN_TYPE.subn(r"\1, \2)", text)
    counts["P2"] += n
    text, n = ARRAY_OUT.subn("QZGSR_ArrayBeginOut(soap, tag, id, t, NULL)", text)
    counts["P3"] += n
    text, n = FIXED_ARRAY_OUT.subn(r"QZGSR_ArrayBeginOut(soap, tag, \1, \2, NULL)", text)
    counts["P3"] += n
    text, n = BOOL_RANGE.subn("if (soap_s2long(soap, s, &n))", text)
    counts["P4"] += n
    text, n = FAILED_INDEPENDENT.subn(
        "if (!*soap->id || (!soap_getelement(soap, NULL, &t) && QZGSR_SkipUnreadElement(soap)))",
        text)
    counts["P6"] += n
    text, n = CHUNK_BUFF_TYPE.subn(
        r'\1\2 && soap_match_tag(soap, soap->type, "xsd:qzft-file-chunk-buff")\3', text)
    counts["F3"] += n
    text, n = ITEM_LIMIT.subn("", text)
    counts["P7"] += n
    # Function by function, so that the pointer rule applies only where the
    # size rule declared the announced length.
    parts = text.split("\n}\n")
    for i, part in enumerate(parts):
        part, n = PRESIZE.subn(
            "\t\tint qz_nKeep = 0;\n"
            "\t\tif (QZGSR_PresizeArray(soap, &a->__size, &j, &qz_nKeep))\n\t\t{\n", part)
        if n:
            counts["P5"] += n
            part = POINTER_SAVE.sub(
                r"\1\t\t\tif (!QZGSR::ExtendPointerArray(soap, a->__ptr, a->__size, qz_nKeep))\n"
                r"\t\t\t\treturn NULL;\n", part)
        parts[i] = part
    return "\n}\n".join(parts)


def main():
    if sys.argv[1] == "clean":
        os.makedirs(sys.argv[2], exist_ok=True)
        for path in glob.glob(os.path.join(sys.argv[2], "soapC_*.cpp")):
            os.remove(path)
        return
    gen_dir, shard_count = sys.argv[2], int(sys.argv[3])
    sources = sorted(glob.glob(os.path.join(gen_dir, "soapC_*.cpp")))
    if not sources:
        sys.exit("postprocess: no generated soapC_*.cpp in " + gen_dir)
    counts = {"P1": 0, "P2": 0, "P3": 0, "P4": 0, "P5": 0, "P6": 0, "P7": 0, "F3": 0}
    for path in sources:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(rewrite(text, counts))
    failed = [rule for rule, n in counts.items() if n == 0]
    if failed:
        sys.exit("postprocess: rewrite(s) %s matched nothing; the generator's output changed"
                 % ", ".join(failed))
    # Whoever includes the generated header gets the debug-logging refusal.
    header = os.path.join(gen_dir, "soapH.h")
    with open(header, encoding="utf-8") as f:
        text = f.read()
    with open(header, "w", encoding="utf-8") as f:
        f.write('#include "soap/guard.h"\n' + text)
    if len(sources) > shard_count * 8:
        print("postprocess: %d generated parts in %d shards; consider a larger -f or more shards"
              % (len(sources), shard_count))
    extra = [p for p in ["soapClient.cpp"] if os.path.exists(os.path.join(gen_dir, p))]
    units = [os.path.basename(p) for p in sources] + extra
    for shard in range(shard_count):
        mine = units[shard::shard_count]
        lines = ["// Generated: a share of the generated serializers.",
                 '#include "soap/genrules.h"']
        lines += ['#include "%s"' % unit for unit in mine]
        path = os.path.join(gen_dir, "soap_shard_%02d.cpp" % shard)
        content = "\n".join(lines) + "\n"
        # Unchanged shards keep their time stamp.
        if not os.path.exists(path) or open(path, encoding="utf-8").read() != content:
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)
    print("postprocess: " + ", ".join("%s %d" % kv for kv in counts.items()))


if __name__ == "__main__":
    main()
