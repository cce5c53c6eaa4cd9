#!/usr/bin/python3
"""Writes the text seeds of the fuzz targets into OUT/<target>/: the inputs of the readers' own
table tests (raw string literals and the URL and cloud target tables), plus a few whole inputs.
Usage: make_seeds.py ROOT OUT"""
import hashlib, json, os, re, sys

root, out = sys.argv[1], sys.argv[2]


def read(rel):
    with open(os.path.join(root, rel), encoding='utf-8') as f:
        return f.read()


def raw_strings(rel):
    return re.findall(r'R"\((.*?)\)"', read(rel), re.S)


def c_strings(text):
    """The plain string literals of a block of C++ (simple escapes only)."""
    found = []
    for lit in re.findall(r'"((?:[^"\\\n]|\\.)*)"', text):
        try:
            found.append(lit.encode('latin-1', 'backslashreplace').decode('unicode_escape').encode('latin-1').decode('utf-8'))
        except (UnicodeDecodeError, UnicodeEncodeError):
            continue
    return found


def put(target, texts):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    for t in texts:
        data = t.encode('utf-8', 'surrogateescape') if isinstance(t, str) else t
        with open(os.path.join(folder, hashlib.sha1(data).hexdigest()[:16]), 'wb') as f:
            f.write(data)


request = {
    "source": "/media/u/CARD", "sourceLabel": "CARD", "destinations": ["/backup/a", "cloud:box?folder=0&label=x"],
    "destinationRoles": ["selects"], "gallery": {"id": "g1", "title": "Smith", "collectionId": "c9"},
    "previewLongEdge": 2048, "previewQuality": 85, "pairMode": "jpeg",
    "splitFolders": {"raw": "RAW", "jpeg": "JPG"}, "review": True, "filters": {"fileTypes": "raw"},
    "jobNumber": "2024-017", "jobName": "Smith", "cardSubfolders": {"number": 3, "name": "Ceremony"},
    "queue": True, "cull": True, "originals": "split", "selectFirst": True,
    "rename": {"parts": [{"kind": "name"}, {"kind": "text", "value": "_"}, {"kind": "sequence", "digits": 4},
                         {"kind": "date", "format": "dashed"}, {"kind": "original"}, {"kind": "number"}],
               "name": "Smith Wedding", "start": 1},
}
json_cases = raw_strings('tests/util/json_test.cpp') + ['2e520', '[-1e400]', '{"a":[1,{"b":null}],"c":"\\u00e9"}',
                                                        '[' * 300 + ']' * 300, '"\\ud83d\\ude00"', '0.1', '-0']
put('json', json_cases + [json.dumps(request)])
put('start_job', [json.dumps({"cmd": "start_job", "args": {"request": request}}),
                  json.dumps({"cmd": "start_job", "args": {"request": dict(request, gallery=None, rename=None)}})] +
    ['{"cmd":"start_job","args":{"request":' + s + '}}' for s in raw_strings('tests/jobs/request_test.cpp')])
put('rename_template', raw_strings('tests/rename/template_test.cpp') + raw_strings('tests/rename/apply_test.cpp') +
    [json.dumps(request["rename"])])

url_table = read('tests/util/url_test.cpp')
inputs = url_table[url_table.index('kInputs = {'):]
put('url', c_strings(inputs[:inputs.index('};')]))
put('cloud_target', [s for s in c_strings(read('tests/cloud/target_test.cpp')) if s.startswith('cloud:')])
