"""The README stays true: its Python blocks run in order as one script, and every value that a
comment shows is that value's repr.

The blocks are the fenced blocks that open with ```python. What a comment shows is read from
the expression statements of each block, at any depth (inside `if` and `for` too):

- `expr  # text`: an expression statement on one line that ends with a comment. `text` must be
  repr(value), or repr(value) followed by ": " and a note. A bare tuple (`a, b  # x, y`) shows
  the reprs of its items joined by ", ".
- An expression statement without a comment on its last line, followed at once by lines that
  are only comments (`# text`): those texts, one a line, are the lines of repr(value) (blanks
  at the ends of lines do not count).

An expression whose value is None (a builder call with a note beside it) is checked only when
its comment begins with "None". All other comments are prose. Every checked expression must
run in the script itself (not only in a worker process): the test counts them.

The blocks are written to one file at the line numbers they have in README.md and run as a
script (`__name__ == "__main__"`) in a new interpreter: the code runs as a user's script does,
with a fresh token table and with worker processes that can reach the functions it defines,
and a traceback names README.md's own line numbers. The section "From an event table (pandas)",
which says it stands on its own, is also run so alone: its own blocks only, in a new interpreter.
"""

import ast
import io
import json
import subprocess
import sys
import tokenize
from pathlib import Path

import pandas as pd
import pytest

README = Path(__file__).resolve().parents[1] / "README.md"

CHECKER = '''\
import json as _readme_json
_readme_results = []
def _readme_check(line, value, shown, lines, bare_tuple):
    if value is None and not shown.startswith("None"):
        _readme_results.append({"line": line, "ok": True})
        return
    got = ", ".join(repr(v) for v in value) if bare_tuple else repr(value)
    if lines:
        ok = [x.rstrip() for x in got.splitlines()] == [x.rstrip() for x in shown.splitlines()]
    else:
        ok = shown == got or shown.startswith(got + ": ")
    _readme_results.append({"line": line, "shown": shown, "got": got, "ok": ok})
'''


def python_blocks(text):
    """(first line number, lines) of every ```python block, numbered from 1."""
    blocks, lines, start = [], text.splitlines(), None
    for i, line in enumerate(lines, 1):
        if start is None and line.strip() == "```python":
            start = i + 1
        elif start is not None and line.strip() == "```":
            blocks.append((start, lines[start - 1 : i - 1]))
            start = None
    assert start is None, f"README.md:{start}: a python block is not closed"
    return blocks


def comments_by_line(source):
    """The text of each comment (after "# "), by line number."""
    found = {}
    for tok in tokenize.generate_tokens(io.StringIO(source).readline):
        if tok.type == tokenize.COMMENT:
            found[tok.start[0]] = tok.string[1:].removeprefix(" ")
    return found


def instrument(start, lines):
    """The block's lines with every shown value wrapped in a check; the number of checks."""
    source = "\n".join(lines) + "\n"
    comments = comments_by_line(source)
    out = list(lines)
    checks = 0
    for stmt in ast.walk(ast.parse(source)):
        if not isinstance(stmt, ast.Expr):
            continue
        first, last = stmt.lineno, stmt.end_lineno
        if last in comments:
            if first != last:
                continue
            shown, as_lines = comments[last], False
        else:
            shown_lines, n = [], last + 1
            while n in comments and lines[n - 1].lstrip().startswith("#"):
                shown_lines.append(comments[n])
                n += 1
            if not shown_lines:
                continue
            shown, as_lines = "\n".join(shown_lines), True
        segment = ast.get_source_segment(source, stmt.value)
        bare_tuple = isinstance(stmt.value, ast.Tuple) and not segment.startswith("(")
        # ast's column offsets count UTF-8 bytes.
        tail = lines[last - 1].encode()
        cut = stmt.end_col_offset
        out[last - 1] = (tail[:cut] + f"), {shown!r}, {as_lines}, {bare_tuple})".encode() + tail[cut:]).decode()
        head = out[first - 1].encode()
        col = stmt.col_offset
        out[first - 1] = (head[:col] + f"_readme_check({start + first - 1}, (".encode() + head[col:]).decode()
        checks += 1
    return out, checks


def build_script(text):
    script = (text.count("\n") + 1) * [""]
    total = 0
    for start, lines in python_blocks(text):
        out, checks = instrument(start, lines)
        total += checks
        script[start - 1 : start - 1 + len(out)] = out
    # The checker goes in front on line 1, the README's first line, which is never code.
    script[0] = "exec(" + repr(CHECKER) + ")"
    script.append("_readme_json.dump(_readme_results, open(__import__('sys').argv[1], 'w'))")
    return "\n".join(script) + "\n", total


def test_readme_blocks_import_only_numpy_pandas_brenlox_and_the_standard_library():
    allowed = {"numpy", "pandas", "brenlox"} | set(sys.stdlib_module_names)
    for start, lines in python_blocks(README.read_text()):
        for node in ast.walk(ast.parse("\n".join(lines))):
            names = []
            if isinstance(node, ast.Import):
                names = [a.name for a in node.names]
            elif isinstance(node, ast.ImportFrom):
                names = [node.module or ""]
            for name in names:
                assert name.split(".")[0] in allowed, f"README.md:{start + node.lineno - 1} imports {name}"


def section(text, heading):
    """text with every line outside the section under heading blanked, so that line numbers keep."""
    lines = text.splitlines()
    start = lines.index(heading)
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    return "\n".join(line if start <= i < end else "" for i, line in enumerate(lines))


@pytest.mark.parametrize("heading", [None, "## From an event table (pandas)"], ids=["whole", "pandas-section-alone"])
def test_readme_blocks_run_and_print_what_their_comments_show(tmp_path, heading):
    text = README.read_text()
    if heading is not None:
        text = section(text, heading)
    script, expected_checks = build_script(text)
    path = tmp_path / "readme_blocks.py"
    path.write_text(script)
    results_path = tmp_path / "results.json"
    proc = subprocess.run(
        [sys.executable, str(path), str(results_path)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert proc.returncode == 0, proc.stderr.replace(str(path), "README.md")
    results = json.loads(results_path.read_text())
    assert len(results) == expected_checks > 0
    wrong = [f"README.md:{r['line']}: shows {r['shown']!r}\n  but it is {r['got']!r}" for r in results if not r["ok"]]
    assert not wrong, "\n".join(wrong)


def blocks_through(text, marker):
    """The source of the README's python blocks, in order, up to the first block holding marker."""
    out = []
    for _, lines in python_blocks(text):
        out.append("\n".join(lines))
        if marker in out[-1]:
            return out
    raise AssertionError(f"no python block of README.md holds {marker!r}")


@pytest.mark.parametrize("missing", [None, float("nan")])
def test_readme_match_batch_recipe_leaves_out_rows_without_a_code(missing):
    # Patient 1 has a diagnosis and a row without a code; only patient 2 is treated. A missing
    # code that reached the remap as -1 would become the last token of the vocabulary,
    # rx:metformin, and give patient 1 a match too.
    table = pd.DataFrame({
        "patient_id": [1, 1, 2, 2],
        "code": ["dx:E11", missing, "dx:E11", "rx:metformin"],
        "time": pd.to_datetime(["2024-01-01", "2024-01-05", "2024-01-01", "2024-01-10"]),
        "value": [float("nan")] * 4,
    })
    blocks = blocks_through(README.read_text(), "kt.match_batch(token_ids, times, offsets, values)")
    table_block = next(i for i, b in enumerate(blocks) if "df = pd.DataFrame(" in b)
    scope = {}
    exec("\n".join(blocks[: table_block + 1]), scope)
    scope["df"] = table
    exec("\n".join(blocks[table_block + 1 :]), scope)
    first = scope["first"]
    assert first["m_start"].tolist() == [-1, 0]
    assert first["m_end"].tolist() == [-1, 1]
