package main

// What Soong lets pass but a vendor tree must not have: a glob that matches no file (Soong
// takes it as an empty list, so a misspelt corpus folder ships a fuzzer without its corpus and
// a misspelt source folder builds a program without its sources), and a TEST_MAPPING that is
// not JSON or names a module that is no test of the tree with test suites (atest and
// presubmit would then run nothing).

import (
	"bytes"
	"encoding/json"
	"fmt"
	"path"
	"sort"
	"strings"

	"github.com/google/blueprint/parser"
	"github.com/google/blueprint/pathtools"
)

// A module as its blueprint file writes it: type, file, its string properties (each string
// with the dotted name of its property) and its defaults.
type writtenModule struct {
	typ, file string
	strings   []propertyString
	defaults  []string
}

type propertyString struct {
	property, value string
}

// treeRuleErrors checks the tree's blueprint files and TEST_MAPPING files, given as Soong's view
// of the tree (every file, the blueprints and TEST_MAPPING files with their contents).
func treeRuleErrors(files map[string][]byte) []error {
	modules, errs := writtenModules(files)
	if len(errs) > 0 {
		return errs
	}
	errs = append(unmatchedGlobs(modules, files), testMappingErrors(modules, files)...)
	return append(errs, undefinedRequired(modules)...)
}

// undefinedRequired: every module that a module requires (required, in any of its variants) is
// a module of the tree or of the platform. Soong (Android 14 and 15 too) lets an undefined name
// pass, and the image then lacks it: the module installs without what it needs.
func undefinedRequired(modules map[string]*writtenModule) []error {
	var errs []error
	for _, name := range sortedKeys(modules) {
		for _, s := range modules[name].strings {
			if path.Ext("."+s.property) != ".required" || modules[s.value] != nil || contains(platformLibraries, s.value) {
				continue
			}
			errs = append(errs, fmt.Errorf("%s: module %q requires %q, which no Android.bp defines: Soong accepts that (Android 14 and 15 build the tree), but the image would lack %q, so this tree refuses it", modules[name].file, name, s.value, s.value))
		}
	}
	return errs
}

// writtenModules parses every blueprint file of the tree (not the platform's) by module name.
func writtenModules(files map[string][]byte) (map[string]*writtenModule, []error) {
	modules := map[string]*writtenModule{}
	var errs []error
	for _, file := range sortedKeys(files) {
		if path.Base(file) != "Android.bp" || file == platformBlueprint {
			continue
		}
		parsed, parseErrs := parser.ParseAndEval(file, bytes.NewReader(files[file]), parser.NewScope(nil))
		errs = append(errs, parseErrs...)
		if parsed == nil {
			continue
		}
		for _, def := range parsed.Defs {
			m, ok := def.(*parser.Module)
			if !ok {
				continue
			}
			w := &writtenModule{typ: m.Type, file: file}
			collectStrings(&m.Map, "", w)
			name := ""
			for _, s := range w.strings {
				switch s.property {
				case "name":
					name = s.value
				case "defaults":
					w.defaults = append(w.defaults, s.value)
				}
			}
			modules[name] = w
		}
	}
	return modules, errs
}

func collectStrings(m *parser.Map, prefix string, w *writtenModule) {
	for _, p := range m.Properties {
		collectValue(p.Value.Eval(), prefix+p.Name, w)
	}
}

func collectValue(e parser.Expression, property string, w *writtenModule) {
	switch v := e.(type) {
	case *parser.String:
		w.strings = append(w.strings, propertyString{property, v.Value})
	case *parser.List:
		for _, item := range v.Values {
			collectValue(item.Eval(), property, w)
		}
	case *parser.Map:
		collectStrings(v, property+".", w)
	}
}

// unmatchedGlobs: every glob (a path with *, ? or [) of a module's properties must match at
// least one file below the module's folder. Globs of exclude properties may match nothing.
func unmatchedGlobs(modules map[string]*writtenModule, files map[string][]byte) []error {
	var errs []error
	for _, name := range sortedKeys(modules) {
		m := modules[name]
		dir := path.Dir(m.file)
		for _, s := range m.strings {
			if !strings.ContainsAny(s.value, "*?[") || strings.HasPrefix(path.Base(s.property), "exclude_") {
				continue
			}
			if !globMatchesAFile(path.Join(dir, s.value), files) {
				errs = append(errs, fmt.Errorf("%s: module %q, %s: the glob %q matches no file", m.file, name, s.property, s.value))
			}
		}
	}
	return errs
}

func globMatchesAFile(pattern string, files map[string][]byte) bool {
	for file := range files {
		if matched, err := pathtools.Match(pattern, file); err == nil && matched {
			return true
		}
	}
	return false
}

// testMappingErrors: each TEST_MAPPING is JSON whose groups (presubmit, postsubmit, ...) list
// tests by name, and each name is a test module of the tree (cc_test or cc_benchmark) with
// test_suites, its own or from its defaults; its "imports" name folders of the tree that have
// a TEST_MAPPING.
func testMappingErrors(modules map[string]*writtenModule, files map[string][]byte) []error {
	var errs []error
	for _, file := range sortedKeys(files) {
		if path.Base(file) != "TEST_MAPPING" {
			continue
		}
		var groups map[string][]struct {
			Name string `json:"name"`
			Path string `json:"path"`
		}
		decoder := json.NewDecoder(bytes.NewReader(files[file]))
		if err := decoder.Decode(&groups); err != nil {
			errs = append(errs, fmt.Errorf("%s: not a test mapping: %v", file, err))
			continue
		}
		for _, imported := range groups["imports"] {
			if _, ok := files[path.Join(imported.Path, "TEST_MAPPING")]; !ok {
				errs = append(errs, fmt.Errorf("%s: imports %q, which has no TEST_MAPPING", file, imported.Path))
			}
		}
		delete(groups, "imports")
		for _, group := range sortedKeys(groups) {
			for _, test := range groups[group] {
				m := modules[test.Name]
				switch {
				case m == nil:
					errs = append(errs, fmt.Errorf("%s: %s names %q, which no Android.bp of the tree defines", file, group, test.Name))
				case m.typ != "cc_test" && m.typ != "cc_benchmark":
					errs = append(errs, fmt.Errorf("%s: %s names %q, a %s, not a test", file, group, test.Name, m.typ))
				case !hasProperty(modules, test.Name, "test_suites", map[string]bool{}):
					errs = append(errs, fmt.Errorf("%s: %s names %q, which has no test_suites", file, group, test.Name))
				}
			}
		}
	}
	return errs
}

// hasProperty tells whether the module or one of its defaults sets the property.
func hasProperty(modules map[string]*writtenModule, name, property string, seen map[string]bool) bool {
	m := modules[name]
	if m == nil || seen[name] {
		return false
	}
	seen[name] = true
	for _, s := range m.strings {
		if s.property == property {
			return true
		}
	}
	for _, d := range m.defaults {
		if hasProperty(modules, d, property, seen) {
			return true
		}
	}
	return false
}

func sortedKeys[V any](m map[string]V) []string {
	keys := make([]string, 0, len(m))
	for k := range m {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	return keys
}
