package main

import (
	"strings"
	"testing"
)

// Each case edits one place of the tree's Android.bp or TEST_MAPPING (old, which must occur in
// it once, becomes new), which Soong itself lets pass, and expects the tree's rules to name the
// fault.
var treeRuleCases = []struct {
	fault, file, old, new, message string
}{
	{"corpus glob that matches nothing", "Android.bp",
		`"fuzz/corpus/slot_read_fuzzer/*",`, `"fuzz/corpus/slot_reed_fuzzer/*",`,
		`module "libcfgdevparam_slot_read_fuzzer", corpus: the glob "fuzz/corpus/slot_reed_fuzzer/*" matches no file`},
	{"source glob that matches nothing", "Android.bp",
		`srcs: ["tests/unit/*.cpp"],`, `srcs: ["tests/units/*.cpp"],`,
		`module "libcfgdevparam_test", srcs: the glob "tests/units/*.cpp" matches no file`},
	{"glob of a defaults module", "Android.bp",
		`        "tests/doubles/trace.cpp",`, `        "tests/doubles/trace*.cc",`,
		`module "libcfgdevparam_fake_driver_defaults", srcs: the glob "tests/doubles/trace*.cc" matches no file`},
	{"test without test suites", "Android.bp",
		`    srcs: ["tests/unit/*.cpp"],
    test_suites: ["device-tests"],
`, `    srcs: ["tests/unit/*.cpp"],
`,
		`presubmit names "libcfgdevparam_test", which has no test_suites`},
	{"mapping of a module that does not exist", "TEST_MAPPING",
		`"name": "libcfgdevparam_test"`, `"name": "libcfgdevparam_tests"`,
		`presubmit names "libcfgdevparam_tests", which no Android.bp of the tree defines`},
	{"mapping of a module that is no test", "TEST_MAPPING",
		`"name": "libcfgdevparam_test"`, `"name": "libcfgdevparam"`,
		`presubmit names "libcfgdevparam", a cc_library_shared, not a test`},
	{"import of a folder without a mapping", "TEST_MAPPING",
		`  "presubmit": [`, `  "imports": [
    {
      "path": "tests/unit"
    }
  ],
  "presubmit": [`,
		`TEST_MAPPING: imports "tests/unit", which has no TEST_MAPPING`},
	{"mapping that is not JSON", "TEST_MAPPING",
		`"name": "libcfgdevparam_test"`, `"name": "libcfgdevparam_test",`,
		`TEST_MAPPING: not a test mapping: invalid character '}'`},
}

func treeView(t *testing.T) map[string][]byte {
	t.Helper()
	files, _, err := treeFiles(tree)
	if err != nil {
		t.Fatal(err)
	}
	files["Android.bp"] = []byte(readTreeBlueprint(t))
	return files
}

func TestTreeRulesPassOnTheTree(t *testing.T) {
	if errs := treeRuleErrors(treeView(t)); len(errs) > 0 {
		t.Fatalf("the tree breaks its own rules: %v", errs)
	}
}

func TestTreeRulesCatchBrokenCopies(t *testing.T) {
	for _, c := range treeRuleCases {
		t.Run(c.fault, func(t *testing.T) {
			files := treeView(t)
			content := string(files[c.file])
			if strings.Count(content, c.old) != 1 {
				t.Fatalf("the edit's place occurs %d times in %s, not once:\n%s", strings.Count(content, c.old), c.file, c.old)
			}
			files[c.file] = []byte(strings.Replace(content, c.old, c.new, 1))
			errs := treeRuleErrors(files)
			for _, err := range errs {
				if strings.Contains(err.Error(), c.message) {
					return
				}
			}
			t.Errorf("no error names the fault %q; the rules reported %d:\n%v", c.message, len(errs), errs)
		})
	}
}

// The analysis applies the tree's rules once Soong has passed the blueprint.
func TestAnalysisAppliesTheTreeRules(t *testing.T) {
	bp := strings.Replace(readTreeBlueprint(t), `"fuzz/corpus/slot_write_fuzzer/*",`, `"fuzz/corpus/slot_writ_fuzzer/*",`, 1)
	errs := analyseBlueprint(t, bp)
	if len(errs) != 1 || !strings.Contains(errs[0].Error(), `the glob "fuzz/corpus/slot_writ_fuzzer/*" matches no file`) {
		t.Fatalf("want one error about the glob, got %v", errs)
	}
}

// A mapping may import the mapping of another folder, which is then checked too.
func TestTestMappingImports(t *testing.T) {
	files := treeView(t)
	files["TEST_MAPPING"] = []byte(`{"imports": [{"path": "tests/unit"}]}`)
	files["tests/unit/TEST_MAPPING"] = []byte(`{"presubmit": [{"name": "libcfgdevparam_test"}]}`)
	if errs := treeRuleErrors(files); len(errs) > 0 {
		t.Fatalf("an import of a folder with a mapping: want no error, got %v", errs)
	}
	files["tests/unit/TEST_MAPPING"] = []byte(`{"presubmit": [{"name": "libcfgdevparam_unit"}]}`)
	errs := treeRuleErrors(files)
	if len(errs) != 1 || !strings.Contains(errs[0].Error(), `tests/unit/TEST_MAPPING: presubmit names "libcfgdevparam_unit"`) {
		t.Fatalf("a wrong name in the imported mapping: want one error naming it, got %v", errs)
	}
}
