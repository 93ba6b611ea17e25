"""Parses flow-language programs (one JSON string per input line) with the
reference grammar in python3-lark (Earley, dynamic lexer, ambiguity resolved)
and prints per text one line: the parse tree as rule(child,...) with tokens
as TYPE='text', or "ERR:eof" for a text that ends too early, or
"ERR:chars:LINE:COLUMN" where the text stops being a program. Debian's lark
(1.1.5) has neither the strict nor the ordered-sets option."""
import json
import os
import sys

import lark

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "flow_grammar.lark")) as f:
    parser = lark.Lark(f.read(), parser="earley", ambiguity="resolve", lexer="dynamic")


def canon(t):
    if isinstance(t, lark.Token):
        return t.type + "=" + repr(str(t))
    return t.data + "(" + ",".join(canon(c) for c in t.children) + ")"


sys.setrecursionlimit(20000)
for line in sys.stdin:
    text = json.loads(line)
    try:
        print(canon(parser.parse(text)))
    except lark.exceptions.UnexpectedEOF:
        print("ERR:eof")
    except lark.exceptions.UnexpectedCharacters as e:
        print("ERR:chars:%d:%d" % (e.line, e.column))
    except lark.exceptions.UnexpectedInput as e:
        print("ERR:other:%d:%d" % (e.line, e.column))
