"""Fails if any Python file under the given folders is not Python 3.7 syntax.

Live 11 and 12.0 embed Python 3.7, so the control-surface script must parse
there. Run with -W error so that syntax warnings fail as well.
"""
import ast
import pathlib
import sys


def main(folders):
    files = sorted(p for folder in folders for p in pathlib.Path(folder).rglob("*.py"))
    if not files:
        print("no Python files found in %s" % ", ".join(folders))
        return 1
    failures = 0
    for path in files:
        try:
            ast.parse(path.read_text(encoding="utf-8"), filename=str(path), feature_version=(3, 7))
        except (SyntaxError, SyntaxWarning) as exc:
            failures += 1
            print("%s: not Python 3.7: %s" % (path, exc))
    print("%d file(s) checked, %d failure(s)" % (len(files), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
