# Makes wycheproof_dsa_2048_224_sha224_p1363.json from the published DER file:
#   python3 make_wycheproof_p1363.py <testdata>/wycheproof/dsa_2048_224_sha224_test.json OUT.json
import json
import sys
src = json.load(open(sys.argv[1]))

def der_int(b, i):
    assert b[i] == 2
    n = b[i+1]
    if n & 0x80: return None
    v = b[i+2:i+2+n]
    if n == 0 or (v[0] & 0x80) or (n > 1 and v[0] == 0 and not (v[1] & 0x80)): return None
    return int.from_bytes(v, 'big'), i+2+n

def parse(sig):
    b = bytes.fromhex(sig)
    if len(b) < 2 or b[0] != 0x30 or b[1] & 0x80 or b[1] != len(b) - 2: return None
    try:
        r = der_int(b, 2)
        if r is None: return None
        s = der_int(b, r[1])
        if s is None or s[1] != len(b): return None
        return r[0], s[0]
    except (IndexError, AssertionError):
        return None

g = src['testGroups'][0]
q = int(g['publicKey']['q'], 16)
n = (q.bit_length() + 7) // 8
enc = lambda r, s: (r.to_bytes(n, 'big') + s.to_bytes(n, 'big')).hex()
tests, seen = [], set()
def add(comment, msg, sig, result, flags):
    if sig in seen: return
    seen.add(sig)
    tests.append({'tcId': len(tests) + 1, 'comment': comment, 'flags': flags, 'msg': msg, 'sig': sig, 'result': result})

valid = None
for t in g['tests']:
    rs = parse(t['sig'])
    if rs is None or t['result'] == 'acceptable': continue
    r, s = rs
    if r >= 1 << (8 * n) or s >= 1 << (8 * n): continue
    add(t['comment'], t['msg'], enc(r, s), t['result'], t['flags'])
    if t['result'] == 'valid' and valid is None: valid = (t['msg'], r, s)
msg, r, s = valid
full = enc(r, s)
for comment, sig in [('signature one byte short', full[:-2]), ('signature with a byte appended', full + '00'),
                     ('each half with a leading zero', '00' + full[:2*n] + '00' + full[2*n:]),
                     ('empty signature', ''), ('r and s swapped', enc(s, r)),
                     ('r = 0', enc(0, s)), ('s = 0', enc(r, 0)), ('r = q', enc(q, s)), ('s = q', enc(r, q)),
                     ('r + q', enc(r + q, s) if r + q < 1 << (8*n) else enc(q - 1, s)),
                     ('s = q - 1, r = q - 1', enc(q - 1, q - 1)), ('r = 1, s = 1', enc(1, 1)),
                     ('the signature in DER', None)]:
    if sig is None:
        sig = next(t['sig'] for t in g['tests'] if t['result'] == 'valid')
    add(comment, msg, sig, 'invalid', ['ModifiedSignature'])
out = {
    'algorithm': 'DSA',
    'schema': 'dsa_p1363_verify_schema_v1.json',
    'header': ['DSA-2048/224 with SHA-224 in the r || s form: the strictly DER-encoded cases of '
               'dsa_2048_224_sha224_test.json (Wycheproof, Apache License 2.0) converted, and '
               'modified lengths and values of its first valid signature.'],
    'numberOfTests': len(tests),
    'testGroups': [{'type': 'DsaP1363Verify', 'publicKey': g['publicKey'], 'publicKeyDer': g['publicKeyDer'],
                    'sha': g['sha'], 'tests': tests}],
}
json.dump(out, open(sys.argv[2], 'w'), indent=1)
