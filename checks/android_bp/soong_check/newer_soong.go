package main

// The schema of Android 14 and Android 15 beyond the 2020 Soong this program runs: the
// fuzz_config fields Soong gained since, the test_options and fuzzing_frameworks fields, the
// package, license and license_kind module types, and the licenses property of every module;
// and the visibility rules of every module (visibility.go).
// Each is checked here as both Soong versions check it (names, value types, value sets, the
// license and license_kind modules that names refer to, the files a license names), then blanked
// out of the blueprint that the 2020 Soong analyses, which checks the rest as before. Blanking
// keeps every other byte where it was, so Soong's messages name the lines of the file as written.
//
// Where the two versions differ, the tree must satisfy both: Android 15 adds one license kind
// (android15OnlyKinds), which Android 14 does not define, and drops the vndk property, which
// Android 14 still knows; their fuzz_config fields and value sets are the same.

import (
	"bytes"
	_ "embed"
	"fmt"
	"sort"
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

// A property that Android 14 and 15 know, with the kind of its value and, for an enumeration,
// the values it takes.
type newProperty struct {
	kind   valueKind
	values []string
}

// The fuzz_config fields of Android 14 and 15 (build/soong/fuzz/fuzz_common.go) that Soong of
// 2020 lacks; cc, fuzz_on_haiku_device, fuzz_on_haiku_host, componentid, hotlists,
// researcher_submitted and acknowledgement are left to Soong. The value sets are checked when
// Soong packages the fuzzers, which refuses a value outside them.
var fuzzConfigFields = map[string]newProperty{
	"description": {kind: stringValue},
	"vector": {kind: stringValue, values: []string{"unknown_access_vector", "remote",
		"local_no_privileges_required", "local_privileges_required", "host_access",
		"local_with_developer_options"}},
	"service_privilege": {kind: stringValue, values: []string{"unknown_service_privilege",
		"secure_element", "trusted_execution", "privileged", "unprivileged", "constrained", "nsi",
		"host_only"}},
	"users":             {kind: stringValue, values: []string{"unknown_user_data", "single_user", "multi_user"}},
	"fuzzed_code_usage": {kind: stringValue, values: []string{"undefined", "unknown", "shipped", "future_version", "experimental"}},
	"config_comment":    {kind: stringValue},
	"automatically_route_to": {kind: stringValue, values: []string{"undefined_routing", "android_automotive",
		"memory_leak", "ittiam", "always_nsi", "aidl"}},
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

// The fields of map properties that Android 14 and 15 have and Soong of 2020 lacks (fields of
// the same map that Soong of 2020 knows are left to it), the module types that have them
// (elsewhere Soong of 2020 refuses them as Android 14 does), and whether Soong of 2020 has the
// property at all.
var newMapFields = map[string]struct {
	fields map[string]newProperty
	types  []string
	older  bool
}{
	"fuzz_config":        {fuzzConfigFields, []string{"cc_fuzz", "cc_defaults"}, true},
	"test_options":       {map[string]newProperty{"unit_test": {kind: boolValue}}, []string{"cc_test", "cc_defaults"}, true},
	"fuzzing_frameworks": {map[string]newProperty{"afl": {kind: boolValue}, "libfuzzer": {kind: boolValue}, "jazzer": {kind: boolValue}}, []string{"cc_fuzz", "cc_defaults"}, false},
}

// The module types of Android 14 and 15 that Soong of 2020 lacks, with their properties.
var newModuleTypes = map[string]map[string]newProperty{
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
	"license_kind": {
		"name":       {kind: stringValue},
		"conditions": {kind: stringsValue},
		"url":        {kind: stringValue},
		"visibility": {kind: stringsValue},
	},
}

// The license_kind modules of Android 14 (build/soong/licenses), one a line; Android 15 has
// them all and android15OnlyKinds.
//
//go:embed license_kinds_android14.txt
var android14KindsText string

var android15OnlyKinds = []string{"SPDX-license-identifier-Unicode-3.0"}

// The license modules of the platform that a module of any tree inside AOSP may name.
var platformLicenses = []string{"Android-Apache-2.0"}

func platformLicenseKinds() map[string]bool {
	kinds := map[string]bool{}
	for _, line := range strings.Split(android14KindsText, "\n") {
		if line = strings.TrimSpace(line); line != "" && !strings.HasPrefix(line, "#") {
			kinds[line] = true
		}
	}
	return kinds
}

// A reference from a property to a module of a new type (license, license_kind), checked once
// every blueprint is read.
type moduleRef struct {
	file, module, property, name string
}

// blanks collects byte ranges of a blueprint to turn into spaces (newlines stay).
type blanks [][2]int

func (b *blanks) add(from, to int) { *b = append(*b, [2]int{from, to}) }

func (b blanks) apply(data []byte) []byte {
	out := append([]byte(nil), data...)
	for _, r := range b {
		for i := r[0]; i < r[1] && i < len(out); i++ {
			if out[i] != '\n' {
				out[i] = ' '
			}
		}
	}
	return out
}

// newerSchema checks and blanks out Android 14 and 15's additions in each blueprint file of
// the tree (its path and contents in files; every other path of files is a file of the tree);
// it returns the blueprints for Soong of 2020.
func newerSchema(files map[string][]byte, blueprints []string) (map[string][]byte, []error) {
	out := map[string][]byte{}
	var errs []error
	licenses := map[string]bool{}
	for _, l := range platformLicenses {
		licenses[l] = true
	}
	kinds := platformLicenseKinds()
	var licenseRefs, kindRefs []moduleRef
	allParsed := map[string]*parser.File{}
	for _, file := range blueprints {
		parsed, parseErrs := parser.ParseAndEval(file, bytes.NewReader(files[file]), parser.NewScope(nil))
		if len(parseErrs) > 0 {
			// Soong reports them, from the file as written.
			out[file] = files[file]
			continue
		}
		allParsed[file] = parsed
		var cut blanks
		for _, def := range parsed.Defs {
			m, ok := def.(*parser.Module)
			if !ok {
				continue
			}
			name := stringProperty(m, "name")
			if schema, ok := newModuleTypes[m.Type]; ok {
				errs = append(errs, checkProperties(file, m.Type+" "+name, "", m.Properties, schema)...)
				errs = append(errs, checkNewModule(file, m, name, files, licenses, kinds, &licenseRefs, &kindRefs)...)
				cut.add(m.TypePos.Offset, m.Map.RBracePos.Offset+1)
				continue
			}
			for i, p := range m.Properties {
				end := propertyEnd(&m.Map, i)
				switch {
				case p.Name == "licenses":
					errs = append(errs, checkProperties(file, name, "", []*parser.Property{p},
						map[string]newProperty{"licenses": {kind: stringsValue}})...)
					for _, l := range stringList(p.Value) {
						licenseRefs = append(licenseRefs, moduleRef{file, name, "licenses", l})
					}
					cut.add(p.NamePos.Offset, end)
				case p.Name == "vndk":
					errs = append(errs, fmt.Errorf("%s:%d: module %q: vndk: unrecognized property in Android 15, which has no VNDK (Android 14 has it)", file, p.NamePos.Line, name))
				default:
					if fields, ok := newMapFields[p.Name]; ok && contains(fields.types, m.Type) {
						errs = append(errs, splitMap(file, name, p, end, fields.fields, fields.older, &cut)...)
					}
				}
			}
		}
		out[file] = cut.apply(files[file])
	}
	errs = append(errs, visibilityErrors(allParsed)...)
	for _, r := range licenseRefs {
		if !licenses[r.name] {
			errs = append(errs, fmt.Errorf("%s: module %q, %s: %q is no license module of the tree or the platform (%s)", r.file, r.module, r.property, r.name, strings.Join(platformLicenses, ", ")))
		}
	}
	for _, r := range kindRefs {
		switch {
		case kinds[r.name]:
		case contains(android15OnlyKinds, r.name):
			errs = append(errs, fmt.Errorf("%s: license %q: %q is a license kind of Android 15 only: Android 14 defines no such license_kind module", r.file, r.module, r.name))
		default:
			errs = append(errs, fmt.Errorf("%s: license %q: %q is no license kind of Android 14 or 15 (build/soong/licenses) nor a license_kind module of the tree", r.file, r.module, r.name))
		}
	}
	return out, errs
}

// propertyEnd is where the i-th property of a map ends for blanking: where the next one starts,
// or the map's closing brace (the comma and any comment after it go with it).
func propertyEnd(m *parser.Map, i int) int {
	if i+1 < len(m.Properties) {
		return m.Properties[i+1].NamePos.Offset
	}
	return m.RBracePos.Offset
}

// splitMap checks the fields of a map property that Soong of 2020 lacks, and blanks them out;
// when Soong of 2020 has no such property at all (older false), the whole property.
func splitMap(file, module string, p *parser.Property, end int, fields map[string]newProperty, older bool, cut *blanks) []error {
	m, ok := p.Value.(*parser.Map)
	if !ok {
		return []error{fmt.Errorf("%s:%d: module %q: %s: write the map in place (this check reads it from the module)", file, p.NamePos.Line, module, p.Name)}
	}
	var errs []error
	for i, f := range m.Properties {
		if _, ok := fields[f.Name]; ok || !older {
			errs = append(errs, checkProperties(file, module, p.Name+".", []*parser.Property{f}, fields)...)
			cut.add(f.NamePos.Offset, propertyEnd(m, i))
		}
	}
	if !older {
		cut.add(p.NamePos.Offset, end)
	}
	return errs
}

// checkNewModule checks what a package, license or license_kind module refers to.
func checkNewModule(file string, m *parser.Module, name string, files map[string][]byte, licenses, kinds map[string]bool, licenseRefs, kindRefs *[]moduleRef) []error {
	var errs []error
	switch m.Type {
	case "license_kind":
		if name == "" {
			return []error{fmt.Errorf("%s:%d: a license_kind module without a name", file, m.TypePos.Line)}
		}
		kinds[name] = true
	case "license":
		if name == "" {
			return []error{fmt.Errorf("%s:%d: a license module without a name", file, m.TypePos.Line)}
		}
		licenses[name] = true
		list := stringListProperty(m, "license_kinds")
		if len(list) == 0 {
			errs = append(errs, fmt.Errorf("%s:%d: license %q names no license_kinds", file, m.TypePos.Line, name))
		}
		for _, kind := range list {
			*kindRefs = append(*kindRefs, moduleRef{file, name, "license_kinds", kind})
		}
		dir := strings.TrimSuffix(strings.TrimSuffix(file, "Android.bp"), "/")
		for _, text := range stringListProperty(m, "license_text") {
			path := text
			if dir != "" {
				path = dir + "/" + text
			}
			if _, ok := files[path]; !ok {
				errs = append(errs, fmt.Errorf("%s:%d: license %q: license_text %q does not exist", file, m.TypePos.Line, name, text))
			}
		}
	case "package":
		for _, l := range stringListProperty(m, "default_applicable_licenses") {
			*licenseRefs = append(*licenseRefs, moduleRef{file, "package", "default_applicable_licenses", l})
		}
	}
	return errs
}

// checkProperties checks properties against a schema: each is known, with a value of its kind
// from its set.
func checkProperties(file, module, prefix string, props []*parser.Property, schema map[string]newProperty) []error {
	var errs []error
	for _, p := range props {
		want, ok := schema[p.Name]
		where := fmt.Sprintf("%s:%d: module %q: %s%s", file, p.NamePos.Line, module, prefix, p.Name)
		if !ok {
			known := make([]string, 0, len(schema))
			for k := range schema {
				known = append(known, k)
			}
			sort.Strings(known)
			errs = append(errs, fmt.Errorf("%s: unrecognized property (Android 14 and 15 have here: %s)", where, strings.Join(known, ", ")))
			continue
		}
		value := p.Value.Eval()
		switch want.kind {
		case stringValue:
			s, isString := value.(*parser.String)
			if !isString {
				errs = append(errs, fmt.Errorf("%s: must be %s", where, want.kind))
			} else if len(want.values) > 0 && !contains(want.values, s.Value) {
				errs = append(errs, fmt.Errorf("%s: %q is not a value Android 14 and 15 know (one of: %s)", where, s.Value, strings.Join(want.values, ", ")))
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
