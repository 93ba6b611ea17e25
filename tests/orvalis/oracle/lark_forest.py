"""Every tree of a lark parse with ambiguity="explicit", for the oracles that
check our reader's reading is one of the grammar's."""
import lark


def readings(t, limit):
    """The trees of an explicit-ambiguity forest; OverflowError past `limit`."""
    if not isinstance(t, lark.Tree):
        return [t]
    if t.data == "_ambig":
        out = []
        for c in t.children:
            out.extend(readings(c, limit))
            if len(out) > limit:
                raise OverflowError
        return out
    combos = [[]]
    for c in t.children:
        opts = readings(c, limit)
        combos = [a + [o] for a in combos for o in opts]
        if len(combos) > limit:
            raise OverflowError
    return [lark.Tree(t.data, c) for c in combos]
