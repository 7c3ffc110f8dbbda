#!/usr/bin/env python3
"""Checks that windows-sdk-compat/ declares what the Windows SDK's own headers declare.

A mingw-w64 build takes from windows-sdk-compat/ what mingw-w64 lacks of the Windows SDK, so a
wrong value there (an identifier, a constant, a field, a method slot) would make the Windows build
differ from the same code built with the SDK, silently. Each compat header stands for the SDK
header of the same name (matched case-insensitively in the SDK's um/ and shared/ folders), and
every declaration in it is compared with that header's declaration of the same name, in two ways:

1. As text. The compat header is read whole, and a construct this script does not understand is
   an error, so that nothing added later goes unchecked. Each declaration is looked up in the
   SDK's header and compared after normalising both: identifiers by their bytes (MIDL_INTERFACE
   strings, __declspec(uuid), DEFINE_GUID, STATIC_ forms, GUID initialisers), numbers by value
   (hexadecimal or decimal, casts and suffixes dropped), enumerations member by member with their
   values, structures field by field with types and array lengths (and packing), interfaces by
   base and by methods in slot order with return and parameter types, functions by return type,
   calling convention and parameter types. SAL annotations and parameter names do not count.

2. As compiled. One translation unit, compiled by the build's compiler with the build's include
   folders and definitions, includes the compat headers the way the system's code does and
   static_asserts that what the compiler makes of them equals the SDK's values: identifiers
   through __uuidof, constants and enumerators, and each structure's size, alignment and field
   offsets against a structure laid out from the SDK's field list. This catches what the text
   does not show: a guarded macro that takes mingw-w64's value, an identifier on the wrong type.

The SDK's um/ headers cannot be compiled beside mingw-w64's (they clash), which is why the SDK side
is read as text.

check_sdk_compat.py --sdk SDK_INCLUDE --compat COMPAT_DIR --cxx COMPILER --out FILE.cc [FLAG...]
"""
import argparse
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

# Headers that need another before them: ksproxy.h needs ks.h, in the SDK as in mingw-w64, and
# mingw-w64's ksmedia.h declares again what its strmif.h declares unless strmif.h came first, as it
# does in the system's code, after the Media Foundation headers.
INCLUDED_BEFORE = {"ksproxy.h": ["ks.h"], "ksmedia.h": ["strmif.h"]}

# Calling conventions under their several macro names, and what STDAPI stands for.
STDCALL = {"WINAPI", "STDAPICALLTYPE", "STDMETHODCALLTYPE", "__stdcall", "CALLBACK", "APIENTRY"}
LINKAGE = {"EXTERN_C", "extern", '"C"'}

CXX_KEYWORDS = {"const", "volatile", "unsigned", "signed", "int", "long", "short", "char", "void",
                "struct", "enum", "union", "interface"}


class Unsupported(Exception):
    """A construct this script does not know how to compare."""


# ---- text ---------------------------------------------------------------------------------------

def clean(text):
    """Comments out, continuation lines joined; strings and the line structure stay."""
    def blank(m):
        s = m.group(0)
        return s if s.startswith('"') else "\n" * s.count("\n") + " "
    text = re.sub(r'"(?:\\.|[^"\\\n])*"|//[^\n]*|/\*.*?\*/', blank, text, flags=re.S)
    return re.sub(r"\\\n", " ", text)


# SAL annotations (_In_, _COM_Outptr_, _In_reads_bytes_(n), _Success_(return)) and the RPC ones.
SAL = re.compile(r"\b(?:_[A-Z][A-Za-z0-9_]*_|__RPC__\w+)(\s*\((?:[^()]|\([^()]*\))*\))?")


def strip_sal(text):
    return SAL.sub(" ", text)


def matching(text, pos, open_char="{", close_char="}"):
    """Index of the bracket that closes the one at pos."""
    depth = 0
    for i in range(pos, len(text)):
        if text[i] == open_char:
            depth += 1
        elif text[i] == close_char:
            depth -= 1
            if depth == 0:
                return i
    raise Unsupported(f"unbalanced {open_char} at offset {pos}")


def split_top(text, sep):
    """text split at sep where no bracket is open."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def canonical_type(text):
    tokens = re.findall(r"::|[A-Za-z_]\w*|\S", strip_sal(text))
    out = " ".join(tokens)
    out = re.sub(r"\s*([*&])\s*", r"\1", out)
    return re.sub(r"\s*::\s*", "::", out).strip()


def parse_param(text):
    """A parameter's type, its name dropped."""
    text = strip_sal(text).strip()
    m = re.fullmatch(r"(.*?[\w*&\s])\s*\b([A-Za-z_]\w*)\s*", text, flags=re.S)
    if m and m.group(1).strip() and m.group(2) not in CXX_KEYWORDS:
        head = m.group(1).strip()
        # A lone type ("DWORD") has no name: the head would be empty or a keyword only.
        if re.search(r"[A-Za-z_]\w*", head) and not all(
                t in ("const", "volatile") for t in re.findall(r"[A-Za-z_]\w*", head)):
            return canonical_type(head)
    return canonical_type(text)


def parse_params(text):
    text = strip_sal(text)
    text = re.sub(r"\bTHIS_\s*|\bTHIS\b", "", text).strip()
    if text in ("", "void"):
        return ()
    return tuple(parse_param(p) for p in split_top(text, ","))


# ---- values -------------------------------------------------------------------------------------

NUMBER = re.compile(r"(0[xX][0-9a-fA-F]+|\d+)[uUlL]*")


def parse_int(token):
    m = NUMBER.fullmatch(token.strip())
    if not m:
        raise Unsupported(f"not a number: {token.strip()}")
    digits = m.group(1)
    if digits.lower().startswith("0x"):
        return int(digits, 16)
    return int(digits, 8) if len(digits) > 1 and digits.startswith("0") else int(digits)


@dataclass(frozen=True)
class Guid:
    numbers: tuple  # Data1, Data2, Data3, then the eight bytes of Data4

    @staticmethod
    def of_numbers(items):
        items = [i for i in (x.strip() for x in items) if i]
        if len(items) != 11:
            raise Unsupported("an identifier needs 11 numbers, not " + str(len(items)))
        n = tuple(parse_int(i) for i in items)
        limits = [1 << 32, 1 << 16, 1 << 16] + [1 << 8] * 8
        if any(not 0 <= v < lim for v, lim in zip(n, limits)):
            raise Unsupported("an identifier's number out of range: " + ", ".join(items))
        return Guid(n)

    @staticmethod
    def of_string(text):
        m = re.fullmatch(r"\{?([0-9a-fA-F]{8})-([0-9a-fA-F]{4})-([0-9a-fA-F]{4})-"
                         r"([0-9a-fA-F]{4})-([0-9a-fA-F]{12})\}?", text.strip())
        if not m:
            raise Unsupported(f"not an identifier: {text}")
        tail = m.group(4) + m.group(5)
        return Guid((int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16)) +
                    tuple(int(tail[i:i + 2], 16) for i in range(0, 16, 2)))

    @property
    def high(self):  # Data1, Data2 and Data3 as one number
        return self.numbers[0] << 32 | self.numbers[1] << 16 | self.numbers[2]

    @property
    def low(self):  # Data4 as one number, first byte highest
        return int.from_bytes(bytes(self.numbers[3:]), "big")

    def __str__(self):
        d1, d2, d3, *b = self.numbers
        return "{%08X-%04X-%04X-%02X%02X-%s}" % (d1, d2, d3, b[0], b[1],
                                                 "".join("%02X" % x for x in b[2:]))


CAST = re.compile(r"\(\s*(?:const\s+)?([A-Za-z_]\w*)\s*\)(?=\s*[\w(])")


def evaluate(expr, resolve):
    """The value of a C integer constant expression; resolve(name) gives an identifier's."""
    expr = CAST.sub(" ", expr)
    out = []
    for t in re.findall(r"0[xX][0-9a-fA-F]+[uUlL]*|\d+[uUlL]*|[A-Za-z_]\w*|<<|>>|\S", expr):
        if t[0].isdigit():
            out.append(str(parse_int(t)))
        elif t[0].isalpha() or t[0] == "_":
            value = resolve(t)
            if value is None:
                raise Unsupported(f"cannot evaluate {expr.strip()}: {t} is not known")
            out.append(f"({value})")
        elif t in ("+", "-", "*", "(", ")", "|", "&", "~", "^", "<<", ">>"):
            out.append(t)
        elif t == "/":
            out.append("//")
        else:
            raise Unsupported(f"cannot evaluate {expr.strip()}")
    return eval(" ".join(out), {"__builtins__": {}})  # digits and operators only


def cast_type(expr):
    m = CAST.search(expr)
    return m.group(1) if m else None


# ---- declarations -------------------------------------------------------------------------------

@dataclass
class Method:
    name: str
    returns: str
    params: tuple

    def __str__(self):
        return f"{self.returns} {self.name}({', '.join(self.params)})"


@dataclass
class Decl:
    kind: str  # interface, uuid, guid, constant, enum, struct, forward, function
    name: str
    guid: Guid = None
    base: str = None
    methods: list = None
    value: int = None
    cast: str = None
    keyword: str = None  # struct or union
    tag: str = None
    declarators: tuple = None
    members: list = None  # enum: (name, value); struct: (type, name, dims)
    pack: int = None
    returns: str = None
    params: tuple = None
    where: str = None  # SDK side: the header's path, and what the declaration was found as

    def describe(self):
        k = {"uuid": "identifier of", "guid": "identifier",
             "forward": "forward declaration of"}.get(self.kind, self.kind)
        return f"{k} {self.name}"


def enum_members(body, resolve_outer):
    members, values, last = [], {}, -1
    for item in split_top(body, ","):
        item = item.strip()
        if not item:
            continue
        m = re.fullmatch(r"([A-Za-z_]\w*)\s*(?:=\s*(.+))?", item, flags=re.S)
        if not m:
            raise Unsupported(f"enumerator not understood: {item}")
        if m.group(2) is None:
            last += 1
        else:
            last = evaluate(m.group(2), lambda n: values[n] if n in values else resolve_outer(n))
        values[m.group(1)] = last
        members.append((m.group(1), last))
    return members


def struct_fields(body, resolve):
    fields = []
    for item in split_top(body, ";"):
        item = item.strip()
        if not item:
            continue
        if "{" in item or ":" in item or "," in item or "(" in item:
            raise Unsupported(f"field not understood: {' '.join(item.split())}")
        m = re.fullmatch(r"(.+?)\s*\b([A-Za-z_]\w*)\s*((?:\[[^\]]*\]\s*)*)", item, flags=re.S)
        if not m:
            raise Unsupported(f"field not understood: {' '.join(item.split())}")
        dims = tuple(evaluate(d, resolve) for d in re.findall(r"\[([^\]]*)\]", m.group(3)))
        fields.append((canonical_type(m.group(1)), m.group(2), dims))
    return fields


def enumerator_text(e):
    return f"{e[0]} = {e[1]}"


def field_text(f):
    return f"{f[0]} {f[1]}" + "".join(f"[{d}]" for d in f[2])


def interface_methods(body):
    methods = []
    for item in split_top(body, ";"):
        item = " ".join(re.sub(r"\b(?:public|protected|private)\s*:", " ", item).split())
        if not item or item == "BEGIN_INTERFACE" or item == "END_INTERFACE":
            continue
        m = re.fullmatch(r"virtual (.+?) STDMETHODCALLTYPE (\w+) ?\((.*)\) ?= ?0", item)
        if m:
            methods.append(Method(m.group(2), canonical_type(m.group(1)), parse_params(m.group(3))))
            continue
        m = re.fullmatch(r"(?:IFACEMETHOD|STDMETHOD) ?\( ?(\w+) ?\) ?\((.*)\) ?(?:PURE|= ?0)",
                         item)
        if m:
            methods.append(Method(m.group(1), "HRESULT", parse_params(m.group(2))))
            continue
        m = re.fullmatch(r"(?:IFACEMETHOD_|STDMETHOD_) ?\((.+?), ?(\w+) ?\) ?\((.*)\) ?"
                         r"(?:PURE|= ?0)", item)
        if m:
            methods.append(Method(m.group(2), canonical_type(m.group(1)), parse_params(m.group(3))))
            continue
        raise Unsupported(f"interface member not understood: {item}")
    return methods


def function_returns(prefix):
    """A function's return type and calling convention, linkage left out."""
    words = []
    for w in canonical_type(prefix).split():
        if w == "STDAPI":
            words += ["HRESULT", "__stdcall"]
        elif w in STDCALL:
            words.append("__stdcall")
        elif w not in LINKAGE:
            words.append(w)
    return " ".join(words)


def pack_at(text, pos):
    """The structure packing in effect at pos (None: the compiler's default)."""
    stack, current = [], None
    for m in re.finditer(r"#\s*include\s*[<\"](pshpack(\d+)|poppack)\.h[>\"]|"
                         r"#\s*pragma\s+pack\s*\(([^)]*)\)", text[:pos]):
        if m.group(1):
            if m.group(2):
                stack.append(current)
                current = int(m.group(2))
            else:
                current = stack.pop() if stack else None
            continue
        args = [a.strip() for a in m.group(3).split(",") if a.strip()]
        if not args:
            current = None
        elif args[0] == "push":
            stack.append(current)
            if len(args) > 1 and args[-1].isdigit():
                current = int(args[-1])
        elif args[0] == "pop":
            current = stack.pop() if stack else None
        elif args[0].isdigit():
            current = int(args[0])
    return current


def is_midl_tag(tag):
    # MIDL numbers the tags it makes up (__MIDL___MIDL_itf_mfidl_0000_0114_0001): they change
    # from one SDK to the next and name nothing a caller writes.
    return tag is not None and tag.startswith("__MIDL_")


# ---- the compat side: every construct of a header, or an error ----------------------------------

GUID_NUMBERS = r"((?:\s*[\w]+\s*,){10}\s*\w+)"


class CompatHeader:
    def __init__(self, path, rel):
        self.rel = rel
        self.text = clean(path.read_text())
        self.decls = []
        self.defines = {}
        for m in re.finditer(r"^[ \t]*#[ \t]*define[ \t]+(\w+)[ \t]+(.+?)[ \t]*$", self.text,
                             flags=re.M):
            self.defines[m.group(1)] = m.group(2)
        self._parse()

    def resolve(self, name):
        if name in self.defines:
            return evaluate(self.defines[name], self.resolve)
        return None

    def _take(self, pattern, handle, flags=re.S):
        """Each match of pattern handed to handle and taken out of the remaining text."""
        while True:
            m = re.search(pattern, self.rest, flags)
            if not m:
                return
            end = handle(m)
            self.rest = self.rest[:m.start()] + " " + self.rest[end if end else m.end():]

    def _parse(self):
        self.rest = self.text

        def interface(m):
            close = matching(self.rest, m.end() - 1)
            semi = re.match(r"\s*;", self.rest[close + 1:])
            if not semi:
                raise Unsupported(f"{m.group(2)}: no ; after the interface")
            self.decls.append(Decl("interface", m.group(2), guid=Guid.of_string(m.group(1)),
                                   base=m.group(3),
                                   methods=interface_methods(self.rest[m.end():close])))
            return close + 1 + semi.end()
        self._take(r'MIDL_INTERFACE\("([^"]+)"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{', interface)

        def uuid(m):
            self.decls.append(Decl("uuid", m.group(1).lstrip(":").replace(" ", ""),
                                   guid=Guid.of_numbers(m.group(2).split(","))))
        self._take(r"__CRT_UUID_DECL\(\s*([\w:\s]+?)\s*," + GUID_NUMBERS + r"\s*\)", uuid)

        def guid_macro(m):
            self.decls.append(Decl("guid", m.group(1), guid=Guid.of_numbers(m.group(2).split(","))))
        self._take(r"\b(?:EXTERN_GUID|DEFINE_GUID)\(\s*(\w+)\s*," + GUID_NUMBERS + r"\s*\)\s*;",
                   guid_macro)

        def guid_constant(m):
            self.decls.append(Decl("guid", m.group(1),
                                   guid=Guid.of_numbers(m.group(2).replace("{", " ")
                                                        .replace("}", " ").split(","))))
        self._take(r"(?:\bEXTERN_C\s+)?(?:\b(?:const|DECLSPEC_SELECTANY)\s+)*\b(?:GUID|IID)\s+"
                   r"(?:\b(?:const|DECLSPEC_SELECTANY)\s+)*(\w+)\s*=\s*\{([^;]*)\}\s*;",
                   guid_constant)

        def aggregate(m):
            keyword, tag = m.group(1), m.group(2)
            close = matching(self.rest, m.end() - 1)
            tail = re.match(r"([^;{}]*);", self.rest[close + 1:])
            if not tail:
                raise Unsupported(f"typedef {keyword} {tag}: no ; after it")
            declarators = tuple(canonical_type(d) for d in tail.group(1).split(","))
            body = self.rest[m.end():close]
            if keyword == "enum":
                d = Decl("enum", declarators[0], tag=tag, declarators=declarators,
                         members=enum_members(body, self.resolve))
            else:
                d = Decl("struct", declarators[0], keyword=keyword, tag=tag,
                         declarators=declarators, members=struct_fields(body, self.resolve),
                         pack=pack_at(self.text, self.text.find(m.group(0))))
            self.decls.append(d)
            return close + 1 + tail.end()
        self._take(r"\btypedef\s+(enum|struct|union)\s+(\w+)?\s*\{", aggregate)

        def forward(m):
            self.decls.append(Decl("forward", m.group(2), tag=m.group(1)))
        self._take(r"\btypedef\s+interface\s+(\w+)\s+(\w+)\s*;", forward)

        def directive(m):
            name, value = m.group(2), m.group(3)
            if m.group(1) == "define" and value and value.strip():
                items = value.split(",")
                if len(items) == 11:
                    self.decls.append(Decl("guid", name, guid=Guid.of_numbers(items)))
                else:
                    self.decls.append(Decl("constant", name, value=evaluate(value, self.resolve),
                                           cast=cast_type(value)))
        self._take(r"^[ \t]*#[ \t]*(define)[ \t]+(\w+)(?![\w(])[ \t]*(.*)$", directive, re.M)
        self._take(r"^[ \t]*#[ \t]*(?:if|ifdef|ifndef|elif|else|endif|include|pragma once|"
                   r"pragma pack)\b.*$", lambda m: None, re.M)
        # Last: a function's return type would otherwise run back into a directive's words.
        def function(m):
            self.decls.append(Decl("function", m.group(2), returns=function_returns(m.group(1)),
                                   params=parse_params(m.group(3))))
        self._take(r"((?:\b[A-Za-z_]\w*\s+)+)(\w+)\s*\(([^;{}]*)\)\s*;", function)

        left = " ".join(self.rest.split())
        if left:
            raise Unsupported(f"not understood: {left[:200]}")


# ---- the SDK side: a declaration looked up by name ----------------------------------------------

class SdkHeader:
    def __init__(self, path, rel):
        self.rel = rel
        self.text = clean(path.read_text(errors="replace"))
        self._enums = self._guids = None

    def where(self, what):
        return f"{self.rel} ({what})"

    def defines(self, name):
        return [m.group(1) for m in re.finditer(
            r"^[ \t]*#[ \t]*define[ \t]+" + re.escape(name) + r"(?![\w(])[ \t]*(.*?)[ \t]*$",
            self.text, flags=re.M)]

    def resolve(self, name):
        values = {evaluate(v, self.resolve) for v in self.defines(name) if v}
        if len(values) > 1:
            raise Unsupported(f"the SDK defines {name} as {sorted(values)} in several places")
        if values:
            return values.pop()
        for e in self.enums_with(name):
            return dict(e.members)[name]
        return None

    def enums(self):
        """Every typedef enum of the header; its members are evaluated when first asked for."""
        if self._enums is None:
            self._enums = []
            for m in re.finditer(r"\btypedef\s+enum\s+(\w+)?\s*\{", self.text):
                close = matching(self.text, m.end() - 1)
                tail = re.match(r"([^;{}]*);", self.text[close + 1:])
                declarators = tuple(canonical_type(d) for d in tail.group(1).split(",")) \
                    if tail else ()
                self._enums.append([m.group(1), declarators, self.text[m.end():close], None])
        return self._enums

    def enum(self, entry):
        tag, declarators, body, decl = entry
        if decl is None:
            decl = entry[3] = Decl("enum", declarators[0] if declarators else tag, tag=tag,
                                   declarators=declarators,
                                   members=enum_members(body, self.resolve),
                                   where=self.where("typedef enum"))
        return decl

    def enums_named(self, name):
        return [self.enum(e) for e in self.enums() if name in e[1]]

    def enums_with(self, member):
        pattern = re.compile(r"(?:^|,)\s*" + re.escape(member) + r"\s*(?:=|,|$)")
        return [self.enum(e) for e in self.enums() if pattern.search(e[2])]

    def guid_index(self):
        """Every identifier of the header, by the name it is given to, in one pass per form:
        (None, name) for a constant or macro, ("type", name) for an interface or class."""
        if self._guids is None:
            self._guids = {}
            forms = (  # (kind, pattern, group of the name, group of the value, found as)
                (None, r"\b(?:EXTERN_GUID|DEFINE_GUID)\(\s*(\w+)\s*," + GUID_NUMBERS + r"\s*\)",
                 1, 2, "EXTERN_GUID or DEFINE_GUID"),
                (None, r"\b(?:GUID|IID)\s+(?:\b(?:const|DECLSPEC_SELECTANY)\s+)*(\w+)\s*=\s*"
                 r"\{([^;]*)\}\s*;", 1, 2, "GUID initialiser"),
                (None, r'DEFINE_GUIDSTRUCT\(\s*"([^"]+)"\s*,\s*(\w+)\s*\)', 2, 1,
                 "DEFINE_GUIDSTRUCT"),
                (None, r"^[ \t]*#[ \t]*define[ \t]+(\w+)[ \t]+((?:[^,\n]+,){10}[^,\n]+)$", 1, 2,
                 "#define"),
                ("type", r'MIDL_INTERFACE\(\s*"([^"]+)"\s*\)\s*(\w+)', 2, 1, "MIDL_INTERFACE"),
                ("type", r'DECLARE_INTERFACE_IID_\(\s*(\w+)\s*,\s*\w+\s*,\s*"([^"]+)"\s*\)', 1, 2,
                 "DECLARE_INTERFACE_IID_"),
                ("type", r'__declspec\(\s*uuid\(\s*"([^"]+)"\s*\)\s*\)\s*(\w+)', 2, 1,
                 "__declspec(uuid)"),
                ("type", r'DECLSPEC_UUID\(\s*"([^"]+)"\s*\)\s*(\w+)', 2, 1, "DECLSPEC_UUID"))
            for kind, pattern, name, value, what in forms:
                for m in re.finditer(pattern, self.text, flags=re.M):
                    text = m.group(value)
                    try:
                        guid = Guid.of_string(text) if '"' in pattern else \
                            Guid.of_numbers(text.replace("{", " ").replace("}", " ").split(","))
                    except Unsupported:
                        continue  # a macro of eleven items that is no identifier
                    self._guids.setdefault((kind, m.group(name)), []).append(
                        (guid, self.where(what)))
        return self._guids

    def guids_of_type(self, name):
        """Every identifier the SDK gives the interface or class name."""
        index = self.guid_index()
        return (index.get(("type", name), []) + index.get((None, "IID_" + name), []) +
                index.get((None, "STATIC_IID_" + name), []))

    def guids_named(self, name):
        return self.guid_index().get((None, name), [])

    def interfaces(self, name):
        n = re.escape(name)
        found = []
        for pattern, what in (
                (r'MIDL_INTERFACE\(\s*"[^"]+"\s*\)\s*' + n + r"\s*:\s*public\s+(\w+)\s*\{",
                 "MIDL_INTERFACE"),
                (r"DECLARE_INTERFACE_IID_\(\s*" + n + r'\s*,\s*(\w+)\s*,\s*"[^"]+"\s*\)\s*\{',
                 "DECLARE_INTERFACE_IID_"),
                (r"DECLARE_INTERFACE_\(\s*" + n + r"\s*,\s*(\w+)\s*\)\s*\{", "DECLARE_INTERFACE_"),
                (r'\bstruct\s+__declspec\(\s*uuid\(\s*"[^"]+"\s*\)\s*\)\s*' + n +
                 r"\s*:\s*public\s+(\w+)\s*\{", "__declspec(uuid)")):
            for m in re.finditer(pattern, self.text):
                close = matching(self.text, m.end() - 1)
                found.append(Decl("interface", name, base=m.group(1),
                                  methods=interface_methods(self.text[m.end():close]),
                                  where=self.where(what)))
        return found

    def aggregates(self, name):
        found = []
        for m in re.finditer(r"\btypedef\s+(struct|union)\s+(\w+)?\s*\{", self.text):
            close = matching(self.text, m.end() - 1)
            tail = re.match(r"([^;{}]*);", self.text[close + 1:])
            if not tail:
                continue
            declarators = tuple(canonical_type(d) for d in tail.group(1).split(","))
            if name in declarators or name == m.group(2):
                found.append(Decl("struct", name, keyword=m.group(1), tag=m.group(2),
                                  declarators=declarators,
                                  members=struct_fields(self.text[m.end():close], self.resolve),
                                  pack=pack_at(self.text, m.start()),
                                  where=self.where(f"typedef {m.group(1)}")))
        return found

    def functions(self, name):
        found = []
        for m in re.finditer(r"\b" + re.escape(name) + r"\s*\(", self.text):
            start = max(self.text.rfind(c, 0, m.start()) for c in ";{}") + 1
            lines = self.text[start:m.start()].split("\n")
            directives = [i for i, line in enumerate(lines) if line.lstrip().startswith("#")]
            prefix = " ".join(lines[directives[-1] + 1:] if directives else lines)
            prefix = " ".join(strip_sal(prefix).split())
            if not re.fullmatch(r"(?:[A-Za-z_]\w*|\"C\")(?: (?:[A-Za-z_]\w*|\*))*", prefix) or \
                    re.search(r"\b(?:return|typedef|define)\b", prefix):
                continue
            close = matching(self.text, m.end() - 1, "(", ")")
            if not re.match(r"\s*;", self.text[close + 1:]):
                continue
            found.append(Decl("function", name, returns=function_returns(prefix),
                              params=parse_params(self.text[m.end():close]),
                              where=self.where("function")))
        return found

    def forwards(self, name):
        n = re.escape(name)
        return [Decl("forward", name, tag=m.group(1), where=self.where("typedef interface"))
                for m in re.finditer(r"\btypedef\s+interface\s+(\w+)\s+" + n + r"\s*;", self.text)]


# ---- comparison ---------------------------------------------------------------------------------

@dataclass
class Report:
    differences: list = field(default_factory=list)

    def differ(self, header, decl, what, compat, sdk, where):
        self.differences.append(f"{header}: {decl.describe()}: {what}\n"
                                f"    compat: {compat}\n    SDK:    {sdk}  [{where}]")


def compare(header, decl, sdk, report):
    """decl of the compat header against the SDK's header sdk. Returns the SDK's declaration
    that the compiled check compares with (None when there is none)."""
    def missing(what):
        report.differences.append(f"{header}: {decl.describe()}: {sdk.rel} declares no {what}")

    if decl.kind in ("uuid", "guid", "interface"):
        found = sdk.guids_of_type(decl.name.split("::")[-1]) if decl.kind != "guid" else \
            sdk.guids_named(decl.name)
        if not found:
            missing("identifier of that name")
        for guid, where in found:
            if guid != decl.guid:
                report.differ(header, decl, "identifier", decl.guid, guid, where)
        if decl.kind == "uuid" and "::" in decl.name:
            # A qualified name must be in the same namespaces in the SDK's header.
            parts = decl.name.split("::")
            pos = re.search(r"\b" + parts[-1] + r"\s*:\s*public\b", sdk.text)
            if not pos or any(not re.search(r"\bnamespace\s+" + p + r"\b", sdk.text[:pos.start()])
                              for p in parts[:-1]):
                missing(f"{decl.name} in those namespaces")
        sdk_guid = found[0][0] if found else None
        if decl.kind != "interface":
            return sdk_guid
        interfaces = sdk.interfaces(decl.name)
        if not interfaces:
            missing("interface of that name")
        for other in interfaces:
            if other.base != decl.base:
                report.differ(header, decl, "base", decl.base, other.base, other.where)
            for i in range(max(len(decl.methods), len(other.methods))):
                mine = decl.methods[i] if i < len(decl.methods) else None
                theirs = other.methods[i] if i < len(other.methods) else None
                if str(mine) != str(theirs):
                    report.differ(header, decl, f"method {i + 1} after {decl.base}'s",
                                  mine or "(none)", theirs or "(none)", other.where)
        return sdk_guid

    if decl.kind == "constant":
        values = {evaluate(v, sdk.resolve) for v in sdk.defines(decl.name) if v}
        where = sdk.where("#define")
        enum = None
        if not values:
            for e in sdk.enums_with(decl.name):
                values.add(dict(e.members)[decl.name])
                enum, where = e, sdk.where(f"enumerator of {e.name}")
        if not values:
            missing("constant or enumerator of that name")
            return None
        for value in values:
            if value != decl.value:
                report.differ(header, decl, "value", decl.value, value, where)
        if enum and decl.cast and decl.cast not in enum.declarators:
            report.differ(header, decl, "type", decl.cast, enum.name, where)
        return values.pop()

    lookup, what = LOOKUPS[decl.kind]
    found = getattr(sdk, lookup)(decl.name)
    if not found:
        missing(f"{what} of that name")
    for other in found:
        for label, get in ATTRIBUTES.get(decl.kind, []):
            if get(other) != get(decl):
                report.differ(header, decl, label, get(decl), get(other), other.where)
        if decl.kind in ("enum", "struct"):
            show = enumerator_text if decl.kind == "enum" else field_text
            compare_aggregate(header, decl, other, report, show)
    return found[0] if found and decl.kind in ("enum", "struct") else None


# How the SDK's declaration of each kind is found, and what of it is compared besides members.
LOOKUPS = {"enum": ("enums_named", "enumeration"), "struct": ("aggregates", "structure or union"),
           "forward": ("forwards", "typedef interface"), "function": ("functions", "function")}
ATTRIBUTES = {
    "struct": [("kind", lambda d: d.keyword), ("packing", lambda d: d.pack or "default")],
    "forward": [("interface", lambda d: d.tag)],
    "function": [("return type and calling convention", lambda d: d.returns),
                 ("parameter types", lambda d: ", ".join(d.params))],
}



def compare_aggregate(header, decl, other, report, show):
    if not (is_midl_tag(decl.tag) or is_midl_tag(other.tag)) and decl.tag != other.tag:
        report.differ(header, decl, "tag", decl.tag, other.tag, other.where)
    if decl.declarators != other.declarators:
        report.differ(header, decl, "typedef names", ", ".join(decl.declarators),
                      ", ".join(other.declarators), other.where)
    for i in range(max(len(decl.members), len(other.members))):
        mine = decl.members[i] if i < len(decl.members) else None
        theirs = other.members[i] if i < len(other.members) else None
        if mine != theirs:
            report.differ(header, decl, f"member {i + 1}",
                          show(mine) if mine else "(none)", show(theirs) if theirs else "(none)",
                          other.where)


# ---- the compiled check -------------------------------------------------------------------------

class Unit:
    """The translation unit: include lines, the SDK's layouts, then static_asserts, each known by
    its message."""

    def __init__(self):
        self.includes, self.layouts, self.lines, self.checks = [], [], [], {}

    def include(self, name):
        line = f"#include <{name}>"
        if line not in self.includes:
            self.includes.append(line)

    def check(self, compiled, sdk, what, show=str):
        if any(what == known for known, _ in self.checks.values()):
            return  # an interface's identifier, checked once for MIDL_INTERFACE and __CRT_UUID_DECL
        tag = f"check {len(self.checks) + 1}"
        self.checks[tag] = (what, show)
        if isinstance(sdk, int):
            sdk = f"{sdk}LL" if sdk < 1 << 63 else f"{sdk}ULL"
        self.lines.append(f'static_assert({compiled} == {sdk}, "{tag}");')

    def guid(self, expr, guid, what):
        self.check(f"orv_high({expr})", guid.high, what + " (Data1-Data2-Data3)",
                   lambda v: "%08X-%04X-%04X" % (v >> 32, (v >> 16) & 0xFFFF, v & 0xFFFF))
        self.check(f"orv_low({expr})", guid.low, what + " (Data4)", lambda v: "%016X" % v)

    def source(self):
        return "\n".join(self.includes + ["#include <cstddef>", "", HELPERS, "namespace orv_sdk {"]
                         + self.layouts + ["}  // namespace orv_sdk", ""] + self.lines) + "\n"


HELPERS = """\
// Identifiers compared as two numbers, so that a failed assertion shows both values.
constexpr unsigned long long orv_high(const GUID& g) {
    return (unsigned long long)g.Data1 << 32 | (unsigned long long)g.Data2 << 16 | g.Data3;
}
constexpr unsigned long long orv_low(const GUID& g) {
    unsigned long long v = 0;
    for (unsigned char b : g.Data4) v = v << 8 | b;
    return v;
}"""


def add_compiled(unit, header, decl, sdk_side):
    """The static_asserts for decl, whose SDK counterpart is sdk_side."""
    what = f"{header}: {decl.describe()}"
    if decl.kind in ("uuid", "interface") and isinstance(sdk_side, Guid):
        name = "::" + decl.name if "::" in decl.name else decl.name
        unit.guid(f"__uuidof({name})", sdk_side,
                  f"{header}: identifier of {decl.name}, as __uuidof")
    elif decl.kind == "guid" and isinstance(sdk_side, Guid) and decl.name.startswith("STATIC_"):
        unit.lines.append(f"constexpr GUID orv_{decl.name} = {{{decl.name}}};")
        unit.guid(f"orv_{decl.name}", sdk_side, what)
    elif decl.kind == "constant" and sdk_side is not None:
        unit.check(f"(long long)({decl.name})", sdk_side, what)
    elif decl.kind == "enum" and isinstance(sdk_side, Decl):
        theirs = dict(sdk_side.members)
        for member, _ in decl.members:
            if member in theirs:
                unit.check(f"(long long)({member})", theirs[member], f"{what}: {member}")
    elif decl.kind == "struct" and isinstance(sdk_side, Decl):
        # The SDK's fields laid out by the same compiler, in a namespace of their own, where the
        # names of the structures laid out before resolve to the SDK's layouts too.
        body = "".join(f" {t} {n}" + "".join(f"[{d}]" for d in dims) + ";"
                       for t, n, dims in sdk_side.members)
        layout = f"typedef {sdk_side.keyword} {{{body} }} {', '.join(sdk_side.declarators)};"
        if sdk_side.pack:
            layout = f"#pragma pack(push, {sdk_side.pack})\n{layout}\n#pragma pack(pop)"
        unit.layouts.append(layout)
        sdk_name = f"orv_sdk::{decl.name}"
        unit.check(f"sizeof({decl.name})", f"sizeof({sdk_name})", f"{what}: size")
        unit.check(f"alignof({decl.name})", f"alignof({sdk_name})", f"{what}: alignment")
        theirs = {n for _, n, _ in sdk_side.members}
        for _, n, _ in decl.members:
            if n in theirs:
                unit.check(f"offsetof({decl.name}, {n})", f"offsetof({sdk_name}, {n})",
                           f"{what}: offset of {n}")


def compile_unit(unit, out, cxx, flags):
    """The differences the compiler finds in unit, written to out."""
    differences = []
    out.write_text(unit.source())
    run = subprocess.run([cxx, *flags, "-fsyntax-only", "-fmax-errors=0", "-x", "c++", str(out)],
                         capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
    if run.returncode == 0:
        return differences
    understood, current = True, None
    for line in run.stderr.splitlines():
        m = re.search(r"error: static assertion failed: (check \d+)$", line)
        if m:
            current = m.group(1)
            what, _ = unit.checks[current]
            differences.append(f"{what}, as {Path(cxx).name} compiles it: differs")
            continue
        m = re.search(r"note: the comparison reduces to '\((.+) == (.+)\)'", line)
        if m and current:
            what, show = unit.checks[current]
            compat, sdk = (show(parse_compiled(v)) for v in m.groups())
            differences[-1] = (f"{what}, as {Path(cxx).name} compiles it\n"
                                      f"    compat: {compat}\n    SDK:    {sdk}")
            current = None
        elif "error:" in line:
            understood = False
    if not understood:
        differences.append(f"{out} does not compile:\n{run.stderr.strip()}")
    return differences


def parse_compiled(value):
    return int(re.sub(r"[uUlL]+$", "", value.strip()), 0)


# ---- the run ------------------------------------------------------------------------------------

def sdk_headers(sdk):
    index = {}
    for folder in ("um", "shared"):
        for name in os.listdir(sdk / folder):
            index.setdefault(name.lower(), []).append(f"{folder}/{name}")
    return index


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sdk", required=True, type=Path, help="the SDK's Include/<version>")
    parser.add_argument("--compat", required=True, type=Path, help="windows-sdk-compat/")
    parser.add_argument("--cxx", required=True, help="the build's C++ compiler")
    parser.add_argument("--out", required=True, type=Path, help="the translation unit to write")
    parser.add_argument("flags", nargs="*", help="the build's compile flags")
    args = parser.parse_args()

    index = sdk_headers(args.sdk)
    cache = {}

    def sdk_header(name):
        paths = index.get(name.lower(), [])
        if len(paths) != 1:
            return None, f"the SDK has {len(paths)} headers named {name}: {paths}"
        if paths[0] not in cache:
            cache[paths[0]] = SdkHeader(args.sdk / paths[0], paths[0])
        return cache[paths[0]], None

    # One translation unit includes every compat header as the system's code does: right after
    # the header it extends, or in its place.
    report, summary, unit = Report(), [], Unit()
    unit.include("windows.h")
    include = args.compat / "include"
    headers = sorted(include.glob("*.h")) + sorted((include / "sdk_additions").glob("*.h"))
    for p in sorted(p for p in include.rglob("*") if p.is_file() and p not in headers):
        report.differences.append(f"{p.relative_to(args.compat)}: not a header this check reads")
    for path in headers:
        rel = str(path.relative_to(args.compat))
        sdk, error = sdk_header(path.name)
        if error:
            report.differences.append(f"{rel}: {error}")
            continue
        for name in INCLUDED_BEFORE.get(path.name, []) + [path.name]:
            unit.include(name)
        if path.parent.name == "sdk_additions":
            unit.include(f"sdk_additions/{path.name}")
        checks = len(unit.checks)
        try:
            compat = CompatHeader(path, rel)
            for decl in compat.decls:
                add_compiled(unit, rel, decl, compare(rel, decl, sdk, report))
        except Unsupported as e:
            report.differences.append(f"{rel}: {e}")
            continue
        kinds = ", ".join(sorted({d.kind for d in compat.decls}))
        summary.append(f"{rel} ~ {sdk.rel}: {len(compat.decls)} declarations ({kinds}), "
                       f"{len(unit.checks) - checks} values compiled")
    report.differences += compile_unit(unit, args.out, args.cxx, args.flags)

    print(f"windows-sdk-compat against the Windows SDK in {args.sdk}, compiled with {args.cxx}:")
    for line in summary:
        print("  " + line)
    if report.differences:
        print(f"\n{len(report.differences)} differences:")
        for d in report.differences:
            print(d)
        return 1
    print("all agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
