# Renders each template with python3-jinja2 (default settings) and lists the
# names it reads undeclared (parsed with trim_blocks and lstrip_blocks on).
# Input: one JSON object a line, {"t": template, "v": variables}. Output: two
# lines a case: the hex of the rendered UTF-8 text, or "ERR:" and the error's
# class; then the undeclared names sorted and joined by ",", or "ERR:" and the
# class when the template does not parse.
import json
import sys

import jinja2
import jinja2.meta

render_env = jinja2.Environment()
analysis_env = jinja2.Environment(trim_blocks=True, lstrip_blocks=True)

for line in sys.stdin:
    case = json.loads(line)
    try:
        out = render_env.from_string(case["t"]).render(**case["v"])
        print(out.encode("utf-8", "surrogatepass").hex())
    except jinja2.TemplateSyntaxError:  # assertion errors included
        print("ERR:TemplateSyntaxError")
    except Exception as e:  # the class is what the test compares
        print("ERR:" + type(e).__name__)
    try:
        names = jinja2.meta.find_undeclared_variables(analysis_env.parse(case["t"]))
        print(",".join(sorted(names)))
    except jinja2.TemplateSyntaxError:
        print("ERR:TemplateSyntaxError")
