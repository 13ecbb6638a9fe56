// Template syntax and evaluation: trim markers, comments, literals, range, variables, chains.
#include "tmpl/set.hpp"

#include <gtest/gtest.h>

#include "tmpl_support.hpp"

namespace gatehouse::tmpl {
namespace {

using testing::json;
using testing::render;

// One row of the table. The name becomes part of a test name, so it must be unique and use only
// letters, digits and underscores, as GoogleTest requires.
struct Case {
  const char* name;
  const char* text;
  const char* data;  // JSON-like, or nullptr for nil
  const char* want;
};

// A null data pointer gives the nil value, which differs from "{}", an empty map. Both let a field
// lookup through: {{.a.b}} on nil and {{.nope.deeper}} on "{}" print nothing.
Value dataOf(const Case& c) { return c.data ? json(c.data) : Value(); }

// The leading :: is needed to reach GoogleTest, since plain testing means the support namespace
// that json and render come from.
class Syntax : public ::testing::TestWithParam<Case> {};

// One action can show several rules at once. In break_continue over [1,2,3,4,5], index 0 prints
// "0:1 ", element 2 is skipped by continue, index 2 prints "2:3 ", and element 4 is above 3 and
// ends the loop. In shadowing, := inside the if makes a new $x, so the outer one still prints 1
// and the result is "21"; a plain = would have changed the outer variable, as variables_and_dollar
// shows with its 8.
TEST_P(Syntax, RendersExactly) {
  const Case& c = GetParam();
  // Data is built from the row on each run, so rows share no state.
  auto result = render(c.text, dataOf(c));
  // Checked apart from the output, so a row that fails to parse or run shows its message and not
  // just a text mismatch.
  EXPECT_EQ(result.error, "") << c.text;
  // The comparison is exact, so escaping and white space count. 1e6 prints as 1e+06 and appears as
  // 1e&#43;06. A trim marker removes only space, tab, CR and LF, so the \v in "x \v{{- 1}}" stays,
  // and so does the space before it. The blank after the minus decides its meaning: {{-3}} is
  // minus three, while {{- 3}} trims and prints 3.
  EXPECT_EQ(result.output, c.want) << c.text;
}

// Element text: values are escaped ('+' -> &#43;, quotes -> &#34;), template text is not.
const Case kCases[] = {
    {"trim_markers", "a  {{- 1 -}}  b {{- 2}} c {{3 -}} d", nullptr, "a1b2 c 3d"},
    {"trim_only_four_bytes", "x \v{{- 1}}", nullptr, "x \v1"},
    {"trim_crlf", "a\r\n\t {{- 1 -}} \r\n\tb", nullptr, "a1b"},
    {"minus_number", "{{-3}}|{{3 -}} |{{- 3}}", nullptr, "-3|3|3"},
    {"comments", "a{{/* c */}}b{{- /* c\n */ -}} c{{/**/}}", nullptr, "abc"},
    {"numbers", "{{0x1F}} {{0o17}} {{017}} {{0b101}} {{1_000}} {{1e3}} {{.5}} {{-0x10}} {{+7}}", nullptr,
     "31 15 15 5 1000 1000 0.5 -16 7"},
    {"floats", "{{1.5}} {{3.0}} {{1e6}} {{1234567.0}} {{0.0001}} {{0.00001}} {{-0.25}} {{0x1p-2}}", nullptr,
     "1.5 3 1e&#43;06 1.234567e&#43;06 0.0001 1e-05 -0.25 0.25"},
    {"chars", "{{'a'}} {{'\\n'}} {{'\\x41'}} {{'\\u00e9'}} {{'é'}} {{'\\''}}", nullptr, "97 10 65 233 233 39"},
    {"strings", "{{\"\\u00e9\\x41\"}} {{`r\\n`}} {{\"\\101\\t|\"}} {{\"\\U0001F600\"}}", nullptr,
     "éA r\\n A\t| \xF0\x9F\x98\x80"},
    {"raw_string_drops_cr", "{{`a\r\nb`}}", nullptr, "a\nb"},
    {"bools_nil_arg", "{{true}} {{false}} {{print nil}}", nullptr, "true false &lt;nil&gt;"},
    {"range_map_in_key_order", "{{range $k, $v := .}}{{$k}}={{$v}};{{end}}",
     R"({"orgURL":"o","clientID":"c","kubeCA":"k","kubeAPIServer":"a"})",
     "clientID=c;kubeAPIServer=a;kubeCA=k;orgURL=o;"},
    {"range_else_and_int", "{{range .l}}x{{else}}none{{end}}|{{range $i := 3}}{{$i}}{{end}}|{{range 0}}x{{else}}zero{{end}}",
     R"({"l":[]})", "none|012|zero"},
    {"range_nil_runs_else", "{{range .l}}x{{else}}none{{end}}", "{}", "none"},
    {"break_continue",
     "{{range $i, $e := .}}{{if eq $e 2}}{{continue}}{{end}}{{if gt $e 3}}{{break}}{{end}}{{$i}}:{{$e}} {{end}}",
     "[1,2,3,4,5]", "0:1 2:3 "},
    {"range_dot_and_single_var", "{{range .}}[{{.}}]{{end}}{{range $e := .}}{{$e}}{{end}}", "[\"a\",\"b\"]", "[a][b]ab"},
    {"range_else_sees_ranged_value", "{{range $e := .l}}x{{else}}{{len $e}}{{end}}", R"({"l":[]})", "0"},
    {"break_from_inner_else", "{{range .a}}{{range $.b}}x{{else}}{{break}}{{end}}y{{end}}z", R"({"a":[1,2],"b":[]})", "z"},
    {"variables_and_dollar", "{{$x := 1}}{{range .l}}{{$x = .}}{{$y := 0}}{{end}}{{$x}}|{{range .l}}{{$.p}}{{.}}{{end}}",
     R"({"l":[7,8],"p":"-"})", "8|-7-8"},
    {"shadowing", "{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", nullptr, "21"},
    {"declaration_prints_nothing", "{{$x := 5}}{{$x = 6}}[{{$x}}]", nullptr, "[6]"},
    {"control_declarations", "{{if $x := .a}}{{$x}}{{else}}no{{end}}{{with $y := .b}}{{$y}}{{.}}{{end}}", R"({"a":1,"b":"z"})", "1zz"},
    {"if_with_chains", "{{if .n}}A{{else if .s}}B{{else}}C{{end}}|{{with .e}}D{{else with .s}}E{{.}}{{else}}F{{end}}",
     R"({"n":0,"s":"y","e":""})", "B|Ey"},
    {"truth", "{{if 0.0}}a{{end}}{{if \"\"}}b{{end}}{{if .l}}c{{end}}{{if .m}}d{{end}}{{if .f}}e{{end}}{{if 1}}f{{end}}",
     R"({"l":[],"m":{},"f":false})", "f"},
    {"pipelines_and_chains", "{{\"x\" | printf \"%s-%s\" \"a\"}}|{{printf \"%d\" (len .l)}}|{{(index .m \"k\").z}}",
     R"({"l":[1,2,3],"m":{"k":{"z":"deep"}}})", "a-x|3|deep"},
    {"variable_fields", "{{$m := .m}}{{$m.k.z}}{{$.m.k.z}}", R"({"m":{"k":{"z":"q"}}})", "qq"},
    {"missing_keys", "[{{.nope}}][{{.nope.deeper}}]{{if .nope}}y{{else}}n{{end}}{{printf \"%v\" .nope}}", "{}",
     "[][]n&lt;nil&gt;"},
    {"nil_data_fields", "[{{.a.b}}]", nullptr, "[]"},
    {"define_template_block",
     "{{define \"d\"}}[{{.}}]{{end}}{{template \"d\"}}{{template \"d\" \"v\"}}{{block \"b\" .}}{{range .}}{{template \"d\" .}}{{end}}{{end}}",
     "[\"a\",\"b\"]", "[][v][a][b]"},
    {"callee_has_own_variables", "{{define \"d\"}}{{$}}{{end}}{{$x := 1}}{{template \"d\" 2}}{{$x}}", nullptr, "21"},
    {"multi_line_action", "{{if\n.a\n}}yes{{\nend\n}}", R"({"a":1})", "yes"},
    {"unicode_identifiers", "{{.é}}{{$ñ := 1}}{{$ñ}}", R"({"é":"x"})", "x1"},
    {"delimiters_in_literals", "{{\"{{\"}}{{\"}}\"}}{{`}}`}}{{'}'}}", nullptr, "{{}}}}125"},
    {"empty_pipe_stage_is_accepted", "{{1 |}}", nullptr, "1"},
};

// Each row becomes a test of its own, named for example Table/Syntax.RendersExactly/trim_markers,
// so a single case can be picked with a filter and one failure does not hide the others. A new row
// in kCases is taken up without further registration.
INSTANTIATE_TEST_SUITE_P(Table, Syntax, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gatehouse::tmpl
