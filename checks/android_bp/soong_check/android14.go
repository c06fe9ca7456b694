package main

// Android 14's schema beyond the 2020 Soong this program runs: the fuzz_config fields Soong
// gained since, the package and license module types, and the licenses property of every
// module. Each is checked here, as Android 14's Soong checks it (names, value types, value
// sets, the license modules that names refer to, the files a license names), then removed from
// the blueprint that the 2020 Soong analyses, which checks the rest as before. A property or
// value that Android 14 does not know is still refused: by this check, or by Soong.

import (
	"bytes"
	"fmt"
	"strings"

	"github.com/google/blueprint/parser"
)

type valueKind int

const (
	stringValue valueKind = iota
	boolValue
	stringsValue
)

func (k valueKind) String() string {
	return [...]string{"a string", "a bool", "a list of strings"}[k]
}

// A property that Android 14 knows, with the kind of its value and, for an enumeration, the
// values it takes.
type property14 struct {
	kind   valueKind
	values []string
}

// The fuzz_config fields of Android 14 (build/soong/fuzz/fuzz_common.go) that Soong of 2020
// lacks; cc, fuzz_on_haiku_device, fuzz_on_haiku_host, componentid, hotlists,
// researcher_submitted and acknowledgement are left to Soong.
var fuzzConfig14 = map[string]property14{
	"description": {kind: stringValue},
	"vector": {kind: stringValue, values: []string{"unknown_access_vector", "remote",
		"local_no_privileges_required", "local_privileges_required", "host_access",
		"local_with_developer_options"}},
	"service_privilege": {kind: stringValue, values: []string{"unknown_service_privilege",
		"secure_element", "trusted_execution", "privileged", "unprivileged", "constrained", "nsi",
		"host_only"}},
	"users":                      {kind: stringValue, values: []string{"unknown_user_data", "single_user", "multi_user"}},
	"fuzzed_code_usage":          {kind: stringValue, values: []string{"undefined", "unknown", "shipped", "future_version", "experimental"}},
	"config_comment":             {kind: stringValue},
	"automatically_route_to":     {kind: stringValue},
	"untrusted_data":             {kind: boolValue},
	"production_date":            {kind: stringValue},
	"critical":                   {kind: boolValue},
	"libfuzzer_options":          {kind: stringsValue},
	"hwasan_options":             {kind: stringsValue},
	"asan_options":               {kind: stringsValue},
	"is_jni":                     {kind: boolValue},
	"target_modules":             {kind: stringsValue},
	"triage_assignee":            {kind: stringValue},
	"use_platform_libs":          {kind: stringValue, values: []string{"unknown_use_platform_libs", "use_platform_libs", "use_none"}},
	"use_for_presubmit":          {kind: boolValue},
	"exclude_paths_from_reports": {kind: stringsValue},
}

// The module types of Android 14 that Soong of 2020 lacks, with their properties.
var moduleTypes14 = map[string]map[string]property14{
	"package": {
		"default_applicable_licenses": {kind: stringsValue},
		"default_visibility":          {kind: stringsValue},
	},
	"license": {
		"name":             {kind: stringValue},
		"license_kinds":    {kind: stringsValue},
		"license_text":     {kind: stringsValue},
		"copyright_notice": {kind: stringValue},
		"package_name":     {kind: stringValue},
		"visibility":       {kind: stringsValue},
	},
}

// The license kinds of Android 14 (build/soong/licenses/Android.bp) are SPDX identifiers and
// the legacy kinds.
var licenseKindPrefixes = []string{"SPDX-license-identifier-", "legacy_"}

// A reference from a property to a license module, checked once every blueprint is read.
type licenseRef struct {
	file, module, property, name string
}

// android14 checks and removes Android 14's additions in each blueprint file of the tree (its
// path and contents in files; every other path of files is a file of the tree); it returns the
// blueprints for Soong of 2020.
func android14(files map[string][]byte, blueprints []string) (map[string][]byte, []error) {
	out := map[string][]byte{}
	var errs []error
	licenses := map[string]bool{}
	var refs []licenseRef
	for _, file := range blueprints {
		parsed, parseErrs := parser.ParseAndEval(file, bytes.NewReader(files[file]), parser.NewScope(nil))
		if len(parseErrs) > 0 {
			// Soong reports them, from the file as written.
			out[file] = files[file]
			continue
		}
		var kept []parser.Definition
		for _, def := range parsed.Defs {
			m, ok := def.(*parser.Module)
			if !ok {
				kept = append(kept, def)
				continue
			}
			name := stringProperty(m, "name")
			if schema, ok := moduleTypes14[m.Type]; ok {
				errs = append(errs, checkProperties(file, m.Type+" "+name, "", m.Properties, schema)...)
				errs = append(errs, checkModule14(file, m, name, files, licenses, &refs)...)
				continue
			}
			var props []*parser.Property
			for _, p := range m.Properties {
				switch {
				case p.Name == "licenses":
					errs = append(errs, checkProperties(file, name, "", []*parser.Property{p},
						map[string]property14{"licenses": {kind: stringsValue}})...)
					for _, l := range stringList(p.Value) {
						refs = append(refs, licenseRef{file, name, "licenses", l})
					}
					continue
				case p.Name == "fuzz_config":
					if fields, ok := p.Value.Eval().(*parser.Map); ok {
						errs = append(errs, splitFuzzConfig(file, name, fields)...)
					}
				}
				props = append(props, p)
			}
			m.Properties = props
			kept = append(kept, m)
		}
		parsed.Defs = kept
		printed, err := parser.Print(parsed)
		if err != nil {
			errs = append(errs, fmt.Errorf("%s: cannot print it again for Soong: %v", file, err))
			continue
		}
		out[file] = printed
	}
	for _, r := range refs {
		if !licenses[r.name] {
			errs = append(errs, fmt.Errorf("%s: module %q, %s: %q is no license module of the tree", r.file, r.module, r.property, r.name))
		}
	}
	return out, errs
}

// splitFuzzConfig checks the Android 14 fields of a fuzz_config and leaves the 2020 ones in it.
func splitFuzzConfig(file, module string, fields *parser.Map) []error {
	var errs []error
	var older []*parser.Property
	for _, f := range fields.Properties {
		if _, ok := fuzzConfig14[f.Name]; ok {
			errs = append(errs, checkProperties(file, module, "fuzz_config.", []*parser.Property{f}, fuzzConfig14)...)
			continue
		}
		older = append(older, f)
	}
	fields.Properties = older
	return errs
}

// checkModule14 checks what a package or license module refers to.
func checkModule14(file string, m *parser.Module, name string, files map[string][]byte, licenses map[string]bool, refs *[]licenseRef) []error {
	var errs []error
	switch m.Type {
	case "license":
		if name == "" {
			return []error{fmt.Errorf("%s: a license module without a name", file)}
		}
		licenses[name] = true
		kinds := stringListProperty(m, "license_kinds")
		if len(kinds) == 0 {
			errs = append(errs, fmt.Errorf("%s: license %q names no license_kinds", file, name))
		}
		for _, kind := range kinds {
			if !hasAnyPrefix(kind, licenseKindPrefixes) {
				errs = append(errs, fmt.Errorf("%s: license %q: %q is no license kind of Android 14 (SPDX-license-identifier-... or legacy_...)", file, name, kind))
			}
		}
		dir := strings.TrimSuffix(strings.TrimSuffix(file, "Android.bp"), "/")
		for _, text := range stringListProperty(m, "license_text") {
			path := text
			if dir != "" {
				path = dir + "/" + text
			}
			if _, ok := files[path]; !ok {
				errs = append(errs, fmt.Errorf("%s: license %q: license_text %q does not exist", file, name, text))
			}
		}
	case "package":
		for _, l := range stringListProperty(m, "default_applicable_licenses") {
			*refs = append(*refs, licenseRef{file, "package", "default_applicable_licenses", l})
		}
	}
	return errs
}

// checkProperties checks properties against a schema: each is known, with a value of its kind
// from its set.
func checkProperties(file, module, prefix string, props []*parser.Property, schema map[string]property14) []error {
	var errs []error
	for _, p := range props {
		want, ok := schema[p.Name]
		where := fmt.Sprintf("%s: module %q: %s%s", file, module, prefix, p.Name)
		if !ok {
			errs = append(errs, fmt.Errorf("%s: unrecognized property (Android 14 has no such property here)", where))
			continue
		}
		value := p.Value.Eval()
		switch want.kind {
		case stringValue:
			s, isString := value.(*parser.String)
			if !isString {
				errs = append(errs, fmt.Errorf("%s: must be %s", where, want.kind))
			} else if len(want.values) > 0 && !contains(want.values, s.Value) {
				errs = append(errs, fmt.Errorf("%s: %q is not a value Android 14 knows (one of: %s)", where, s.Value, strings.Join(want.values, ", ")))
			}
		case boolValue:
			if _, isBool := value.(*parser.Bool); !isBool {
				errs = append(errs, fmt.Errorf("%s: must be %s", where, want.kind))
			}
		case stringsValue:
			list, isList := value.(*parser.List)
			good := isList
			if isList {
				for _, item := range list.Values {
					if _, isString := item.Eval().(*parser.String); !isString {
						good = false
					}
				}
			}
			if !good {
				errs = append(errs, fmt.Errorf("%s: must be %s", where, want.kind))
			}
		}
	}
	return errs
}

func stringProperty(m *parser.Module, name string) string {
	for _, p := range m.Properties {
		if s, ok := p.Value.Eval().(*parser.String); ok && p.Name == name {
			return s.Value
		}
	}
	return ""
}

func stringListProperty(m *parser.Module, name string) []string {
	for _, p := range m.Properties {
		if p.Name == name {
			return stringList(p.Value)
		}
	}
	return nil
}

func stringList(e parser.Expression) []string {
	var out []string
	if list, ok := e.Eval().(*parser.List); ok {
		for _, item := range list.Values {
			if s, ok := item.Eval().(*parser.String); ok {
				out = append(out, s.Value)
			}
		}
	}
	return out
}

func contains(list []string, s string) bool {
	for _, x := range list {
		if x == s {
			return true
		}
	}
	return false
}

func hasAnyPrefix(s string, prefixes []string) bool {
	for _, p := range prefixes {
		if strings.HasPrefix(s, p) {
			return true
		}
	}
	return false
}
