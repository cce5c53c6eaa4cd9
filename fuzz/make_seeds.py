#!/usr/bin/python3
"""Writes the text seeds of the fuzz targets into OUT/<target>/: the inputs of the readers' own
table tests (raw string literals and the URL and cloud target tables), plus a few whole inputs.
Usage: make_seeds.py ROOT OUT"""
import hashlib, json, os, re, sys, warnings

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
            with warnings.catch_warnings():
                # A literal may hold an escape Python does not know (a regex's "\\s"); it reads as itself.
                warnings.simplefilter('ignore', DeprecationWarning)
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
put('signin_callback', [s for s in c_strings(read('tests/cloud/loopback_test.cpp')) if s[:4].upper() in ('GET ', 'POST')] +
    ['GET /oauth/callback?state=S&code=c HTTP/1.1\r\nHost: 127.0.0.1:53682\r\nAccept: text/html\r\n\r\n'])
put('account_label', raw_strings('tests/cloud/connect_test.cpp') +
    ['{"account_id":"dbid:x","name":{"display_name":"A"},"email":"a@b"}', '{"user":{"emailAddress":"e"}}'])
put('diagnostics_scrub', ['x /media/ann/CARD/DCIM/A.JPG: y', 'open /run/media/ann/B/c.jpg (denied)', 'cfg=/mnt/x',
                          'at /home/ann/Pictures/c.jpg', 'C:\\shots\\a.jpg', '(C:/shots)', '\\\\nas\\x] y',
                          "'cloud:dropbox:/Shoots/a' and \"/srv/backup/b\"", 'DCIM/100/IMG_0001.JPG', 'a/..', 'x/.',
                          'path=/home/a (/srv/b) a@b.example', 'https://u:p@h.example/x?token=t&code=c#sig=s',
                          'Authorization: Bearer eyJ.x=\nBasic dXM=', '{"access_token": "a\\"b", "key":"k"}',
                          'file:///home/a', 'x:y@host'])
put('cloud_answers', raw_strings('tests/cloud/answers_test.cpp') + raw_strings('tests/cloud/folders_test.cpp') +
    [' 120 ', '+5', 'Wed, 21 Oct 2026 07:28:00 GMT'])
put('cloud_sessions', raw_strings('tests/cloud/sessions_test.cpp') +
    ['{"session_id":"dbs-1"}', '{"id":"S1","part_size":8388608}', '{"part":{"offset":0,"size":8,"part_id":"a"}}',
     '{"entries":[{"offset":8,"size":8},{"offset":0,"size":8}],"total_count":3}', 'bytes=0-8388607',
     'https://www.googleapis.com/upload/drive/v3/files?upload_id=x\nhttps://www.googleapis.com/upload/drive/v3'])

put('folio_answers', raw_strings('tests/folio/doded_test.cpp') + raw_strings('tests/folio/publish_test.cpp') +
    raw_strings('tests/folio/server_test.cpp') + ['{"assetId":"a-1"}', '{"assetId":5}'])
put('token_answer', raw_strings('tests/cloud/oauth_test.cpp') +
    ['{"access_token":"a","refresh_token":"r","expires_in":14400}', '{"error":"invalid_grant"}'])
digest = '0' * 64
put('test_catalogue', raw_strings('tests/testhost/catalogue_knob_test.cpp') +
    [json.dumps({"dinov2-small@8b1f705a": [{"sha256": digest, "urls": ["https://127.0.0.1:1/m"], "size": 12}]})])

# Offset value, location and credentials, NUL-separated, from the tus client's tables.
tus_credentials = json.dumps({"endpoint": "https://video.bunnycdn.com/tusupload", "libraryId": "4711",
                              "videoId": "v-1", "signature": "abc", "expire": -5})
tus_offsets = [' 5 ', '+5', '-5', '5 5', '', '18446744073709551616', '18446744073709551615']
tus_locations = ['/tusupload/abc', 'abc', '?id=5', '//other.example/x', 'https://video.bunnycdn.com:443/t/a',
                 'https://user@video.bunnycdn.com/x', '//[::1', '/caf\u00e9', '../../x', '#f']
put('tus_answer', [o + '\0' + l + '\0' + tus_credentials for o in tus_offsets for l in tus_locations] +
    ['0\0/x\0' + s for s in raw_strings('tests/tus/addresses_test.cpp')])

# Status, ETag, part address and answer body, NUL-separated, from the originals client's tables.
originals_bodies = raw_strings('tests/folio/originals_test.cpp') + raw_strings('tests/originals/service_calls_test.cpp')
originals_bodies += ['2023-11-14T22:13:20Z', '2023-11-14T23:13:20.25+01:00', '2000-13-01T00:00:00Z',
                     '{"original":{"id":"o","status":"uploading"},"upload":{"uploadId":"u","partSize":5,"parts":[],'
                     '"expiresAt":"2001-02-03T04:05:06.5Z"}}']
originals_heads = [('200', '"abc"', 'https://storage.example/parts/u/1?expires=9&signature=f'),
                   ('402', '', 'file:///tmp/x'), ('403', 'W/"x"', 'ftp://h/p'), ('422', '\t', 'http://[::1]:9/p'),
                   ('503', '"caf\u00e9"', 'not a url'), ('600', '', '')]
put('folio_originals', [h[0] + h[1] + '\0' + h[2] + '\0' + b for h in originals_heads for b in originals_bodies])

# Status and answer body, from the video answers' tables.
video_bodies = raw_strings('tests/folio/videos_test.cpp')
put('folio_videos', [st + b for st in ('200', '403', '404', '409', '402', '503') for b in video_bodies])

# Tiny hand-made binaries: small seeds mutate fast and reach the edges of every structure.
import struct


def tiff(big, ifd0, exif=(), next_ifd=()):
    """A TIFF with IFD0 (and an Exif sub-IFD and IFD1 when given); entries are (tag, type, values)."""
    e = '>' if big else '<'
    out = bytearray((b'MM\0*' if big else b'II*\0') + struct.pack(e + 'I', 8))
    pending = []

    def directory(entries, at, extra_pointer=None):
        entries = list(entries) + ([extra_pointer] if extra_pointer else [])
        blob = bytearray(struct.pack(e + 'H', len(entries)))
        data_at = at + 2 + 12 * len(entries) + 4
        data = bytearray()
        for tag, typ, vals in sorted(entries):
            raw = vals if isinstance(vals, bytes) else struct.pack(e + {3: 'H', 4: 'I'}[typ] * len(vals), *vals)
            count = len(raw) // {1: 1, 2: 1, 3: 2, 4: 4, 7: 1}[typ]
            if len(raw) <= 4:
                field = raw.ljust(4, b'\0')
            else:
                field = struct.pack(e + 'I', data_at + len(data))
                data += raw + (b'\0' if len(raw) % 2 else b'')
            blob += struct.pack(e + 'HHI', tag, typ, count) + field
        blob += struct.pack(e + 'I', 0)
        return blob, data

    at = 8
    exif_at = None
    size0 = 2 + 12 * (len(ifd0) + (1 if exif else 0)) + 4
    blob0, data0 = directory(ifd0, at, (0x8769, 4, [0]) if exif else None)
    end0 = at + size0 + len(data0)
    if exif:
        exif_at = end0
        blob0, data0 = directory(ifd0, at, (0x8769, 4, [exif_at]))
        blobx, datax = directory(exif, exif_at)
    out += blob0 + data0
    if exif:
        out += blobx + datax
    if next_ifd:
        at1 = len(out)
        struct.pack_into(e + 'I', out, 8 + 2 + 12 * (len(ifd0) + (1 if exif else 0)), at1)
        blob1, data1 = directory(next_ifd, at1)
        out += blob1 + data1
    return bytes(out)


samples = []
for big in (False, True):
    samples.append(tiff(big, [(0x0112, 3, [6]), (0x010F, 2, b'Cam\0'), (0x0110, 2, b'Model X\0')],
                        [(0x9003, 2, b'2024:05:01 10:20:30\0'), (0x9000, 7, b'0231')],
                        [(0x0103, 3, [6]), (0x0201, 4, [0]), (0x0202, 4, [0])]))
    samples.append(tiff(big, [(0x0112, 3, [1])]))
put('exif_tiff', samples + [b'II*\0\x08\0\0\0\0\0\0\0\0\0', b'MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0'])


def be32(v):
    return struct.pack('>I', v)


def box(kind, payload):
    return be32(len(payload) + 8) + kind + payload


def fullbox(kind, version, payload):
    return box(kind, bytes([version, 0, 0, 0]) + payload)


t = samples[0]
jpeg = b'\xff\xd8' + b'\xff\xe1' + struct.pack('>H', len(t) + 8) + b'Exif\0\0' + t + b'\xff\xd9'
png = b'\x89PNG\r\n\x1a\n' + be32(0) + b'IHDR' + be32(0) + be32(len(t)) + b'eXIf' + t + be32(0) + be32(0) + b'IEND' + be32(0)
chunk = b'EXIF' + struct.pack('<I', len(t)) + t + (b'\0' if len(t) % 2 else b'')
webp = b'RIFF' + struct.pack('<I', 4 + 18 + len(chunk)) + b'WEBP' + b'VP8X' + struct.pack('<I', 10) + b'\0' * 10 + chunk
item = be32(6) + b'Exif\0\0' + t
infe = lambda i, kind: fullbox(b'infe', 2, struct.pack('>HH', i, 0) + kind)
iinf = fullbox(b'iinf', 0, struct.pack('>H', 2) + infe(1, b'hvc1') + infe(2, b'Exif'))
hdlr = fullbox(b'hdlr', 0, be32(0) + b'pict' + b'\0' * 13)
iloc = fullbox(b'iloc', 1, b'\x44\x40' + struct.pack('>H', 2) +
               struct.pack('>HHHIH', 1, 0, 0, 0, 1) + be32(0) + be32(0) +
               struct.pack('>HHHIH', 2, 1, 0, 0, 1) + be32(0) + be32(len(item)))
heif = box(b'ftyp', b'heic' + be32(0) + b'mif1heic') + fullbox(b'meta', 0, hdlr + iinf + iloc + box(b'idat', item))
put('exif_container', [t, jpeg, png, webp, heif])

mvhd = fullbox(b'mvhd', 0, be32(3797338830) + be32(3797338830) + be32(1000) + be32(0))
mvhd1 = fullbox(b'mvhd', 1, struct.pack('>QQ', 3797338830, 3797338830) + be32(1000) + struct.pack('>Q', 0))
put('video', [box(b'ftyp', b'isom' + be32(0)) + box(b'moov', mvhd),
              box(b'ftyp', b'qt  ' + be32(0)) + box(b'free', b'') + box(b'moov', box(b'trak', b'') + mvhd1),
              be32(1) + b'moov' + struct.pack('>Q', 16 + len(mvhd)) + mvhd])

# The XMP sidecars of the merge's tests: fixtures as whole files.
xmp_fixtures = os.path.join(root, 'tests/xmp/fixtures')
put('xmp_merge', [open(os.path.join(xmp_fixtures, n), 'rb').read() for n in sorted(os.listdir(xmp_fixtures))])

# The model server's answers: the raw answers of its exchange table.
put('llama_answer', c_strings(read('tests/llama/http_test.cpp')) +
    ['HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n',
     'HTTP/1.1 503 Service Unavailable\r\n\r\n{"error":{"code":503,"message":"Loading model"}}'])

# The judge model's answers: completions whose message holds the reply table's contents.
def judge_completion(content):
    return json.dumps({'choices': [{'index': 0, 'message': {'role': 'assistant', 'content': content}}]})
put('judge_reply', [judge_completion(c) for c in [
    'Sure!\n```json\n{"moment":"Kiss","keep":8}\n```',
    '{"moment":" First Dance ","keep":12,"people":3,"issues":[""," motion blur "],"why":"a } and a \\" here"}',
    '{"moment":"kiss","keep":7.5}', '{"moment":"kiss","keep":1,"keep":2}', 'here: {"moment":"kiss"',
    '{"moment":"cake","keep":-3,"people":-1,"issues":null,"why":"   "}']] +
    ['{"choices":[]}', '{"choices":[{"message":{"content":null}}]}', 'not json'])

# The selects search's keywords: the query table's texts, and a query with a moment and a reason.
put('search_keywords', c_strings(read('tests/search/selects_test.cpp')) +
    ['black-and-white sunset\0Black and white\0Sunset over the lake', 'caf\u00e9\0CAF\u00c9 cr\u00e8me'])

# The model hub's pointers: the hub's own form, and the refusals of the reader's table.
digest = hashlib.sha256(b'model').hexdigest()
version = 'version https://git-lfs.github.com/spec/v1\n'
pointer = version + 'oid sha256:' + digest + '\nsize 88532934\n'
put('lfs_pointer', [pointer, version + 'oid sha256:' + digest + '\nsize 0\n',
                    version + 'oid sha256:' + digest.upper() + '\nsize 5\n',
                    version + 'oid sha256:' + digest[1:] + '\nsize 5\n', version + 'size 5\n',
                    version + 'oid sha256:' + digest + '\n', pointer.replace('\n', '\r\n'),
                    pointer + '\n' * 2048, '<!doctype html>\n<html><body>model</body></html>\n',
                    version + 'oid sha256:' + digest + '\nsize 18446744073709551615\n'])

# The digests kept beside a model: a whole file, and the reader's table.
put('kept_digests', raw_strings('tests/models/digests_test.cpp') + [json.dumps({'files': [
    {'name': 'onnx/model_q4.onnx', 'source': '/onnx-community/embeddinggemma-2-ONNX/raw/daa72c51/onnx/model_q4.onnx',
     'size': 490742, 'sha256': digest},
    {'name': 'tokenizer.json', 'source': '/onnx-community/embeddinggemma-2-ONNX/raw/daa72c51/tokenizer.json',
     'size': 32170510, 'sha256': digest}]}, separators=(',', ':'))])
