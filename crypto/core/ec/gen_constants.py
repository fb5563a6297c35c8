#!/usr/bin/env python3
"""Writes the built-in curves' constants as C++ arrays: the moduli, their Montgomery constants,
the coefficients and the generator in Montgomery form, and the generator tables of P-256, P-384,
P-521 and P-224.

Only the curve parameters of the standards are written here; everything else is derived, and the
derivations are checked before anything is written (p and n are probable primes, G is on the curve
and n*G is the point at infinity)."""
import sys

# (name, NID, words, p, a, b, Gx, Gy, n), parameters as published in FIPS 186-4, SEC 2 and RFC 5639.
CURVES = [
    ("p224", 713, 4,
     0xffffffffffffffffffffffffffffffff000000000000000000000001,
     -3,
     0xb4050a850c04b3abf54132565044b0b7d7bfd8ba270b39432355ffb4,
     0xb70e0cbd6bb4bf7f321390b94a03c1d356c21122343280d6115c1d21,
     0xbd376388b5f723fb4c22dfe6cd4375a05a07476444d5819985007e34,
     0xffffffffffffffffffffffffffff16a2e0b8f03e13dd29455c5c2a3d),
    ("p256", 415, 4,
     0xffffffff00000001000000000000000000000000ffffffffffffffffffffffff,
     -3,
     0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b,
     0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296,
     0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5,
     0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551),
    ("p384", 715, 6,
     0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff,
     -3,
     0xb3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef,
     0xaa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7,
     0x3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f,
     0xffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973),
    ("p521", 716, 9,
     (1 << 521) - 1,
     -3,
     0x0051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3bb1bf073573df883d2c34f1ef451fd46b503f00,
     0x00c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66,
     0x011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c7086a272c24088be94769fd16650,
     0x01fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409),
    ("secp256k1", 714, 4,
     0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f,
     0,
     7,
     0x79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798,
     0x483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8,
     0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141),
    # RFC 5639.
("brainpoolP224r1", 925, 4,
 0xD7C134AA264366862A18302575D1D787B09F075797DA89F57EC8C0FF,
 0x68A5E62CA9CE6C1C299803A6C1530B514E182AD8B0042A59CAD29F43,
 0x2580F63CCFE44138870713B1A92369E33E2135D266DBB372386C400B,
 0x0D9029AD2C7E5CF4340823B2A87DC68C9E4CE3174C1E6EFDEE12C07D,
 0x58AA56F772C0726F24C6B89E4ECDAC24354B9E99CAA3F6D3761402CD,
 0xD7C134AA264366862A18302575D0FB98D116BC4B6DDEBCA3A5A7939F),
("brainpoolP256r1", 927, 4,
 0xA9FB57DBA1EEA9BC3E660A909D838D726E3BF623D52620282013481D1F6E5377,
 0x7D5A0975FC2C3057EEF67530417AFFE7FB8055C126DC5C6CE94A4B44F330B5D9,
 0x26DC5C6CE94A4B44F330B5D9BBD77CBF958416295CF7E1CE6BCCDC18FF8C07B6,
 0x8BD2AEB9CB7E57CB2C4B482FFC81B7AFB9DE27E1E3BD23C23A4453BD9ACE3262,
 0x547EF835C3DAC4FD97F8461A14611DC9C27745132DED8E545C1D54C72F046997,
 0xA9FB57DBA1EEA9BC3E660A909D838D718C397AA3B561A6F7901E0E82974856A7),
("brainpoolP320r1", 929, 5,
 0xD35E472036BC4FB7E13C785ED201E065F98FCFA6F6F40DEF4F92B9EC7893EC28FCD412B1F1B32E27,
 0x3EE30B568FBAB0F883CCEBD46D3F3BB8A2A73513F5EB79DA66190EB085FFA9F492F375A97D860EB4,
 0x520883949DFDBC42D3AD198640688A6FE13F41349554B49ACC31DCCD884539816F5EB4AC8FB1F1A6,
 0x43BD7E9AFB53D8B85289BCC48EE5BFE6F20137D10A087EB6E7871E2A10A599C710AF8D0D39E20611,
 0x14FDD05545EC1CC8AB4093247F77275E0743FFED117182EAA9C77877AAAC6AC7D35245D1692E8EE1,
 0xD35E472036BC4FB7E13C785ED201E065F98FCFA5B68F12A32D482EC7EE8658E98691555B44C59311),
("brainpoolP384r1", 931, 6,
 0x8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B412B1DA197FB71123ACD3A729901D1A71874700133107EC53,
 0x7BC382C63D8C150C3C72080ACE05AFA0C2BEA28E4FB22787139165EFBA91F90F8AA5814A503AD4EB04A8C7DD22CE2826,
 0x04A8C7DD22CE28268B39B55416F0447C2FB77DE107DCD2A62E880EA53EEB62D57CB4390295DBC9943AB78696FA504C11,
 0x1D1C64F068CF45FFA2A63A81B7C13F6B8847A3E77EF14FE3DB7FCAFE0CBD10E8E826E03436D646AAEF87B2E247D4AF1E,
 0x8ABE1D7520F9C2A45CB1EB8E95CFD55262B70B29FEEC5864E19C054FF99129280E4646217791811142820341263C5315,
 0x8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B31F166E6CAC0425A7CF3AB6AF6B7FC3103B883202E9046565),
("brainpoolP512r1", 933, 8,
 0xAADD9DB8DBE9C48B3FD4E6AE33C9FC07CB308DB3B3C9D20ED6639CCA703308717D4D9B009BC66842AECDA12AE6A380E62881FF2F2D82C68528AA6056583A48F3,
 0x7830A3318B603B89E2327145AC234CC594CBDD8D3DF91610A83441CAEA9863BC2DED5D5AA8253AA10A2EF1C98B9AC8B57F1117A72BF2C7B9E7C1AC4D77FC94CA,
 0x3DF91610A83441CAEA9863BC2DED5D5AA8253AA10A2EF1C98B9AC8B57F1117A72BF2C7B9E7C1AC4D77FC94CADC083E67984050B75EBAE5DD2809BD638016F723,
 0x81AEE4BDD82ED9645A21322E9C4C6A9385ED9F70B5D916C1B43B62EEF4D0098EFF3B1F78E2D0D48D50D1687B93B97D5F7C6D5047406A5E688B352209BCB9F822,
 0x7DDE385D566332ECC0EABFA9CF7822FDF209F70024A57B1AA000C55B881F8111B2DCDE494A5F485E5BCA4BD88A2763AED1CA2B2FA8F0540678CD1E0F3AD80892,
 0xAADD9DB8DBE9C48B3FD4E6AE33C9FC07CB308DB3B3C9D20ED6639CCA70330870553E5C414CA92619418661197FAC10471DB1D381085DDADDB58796829CA90069),
]


def probable_prime(m):
    d, s = m - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for base in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(base, d, m)
        if x in (1, m - 1):
            continue
        for _ in range(s - 1):
            x = x * x % m
            if x == m - 1:
                break
        else:
            return False
    return True


def affine_add(P, Q, a, p):
    """Affine addition; None is the point at infinity."""
    if P is None:
        return Q
    if Q is None:
        return P
    (x1, y1), (x2, y2) = P, Q
    if x1 == x2:
        if (y1 + y2) % p == 0:
            return None
        lam = (3 * x1 * x1 + a) * pow(2 * y1, -1, p) % p
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, p) % p
    x3 = (lam * lam - x1 - x2) % p
    return (x3, (lam * (x1 - x3) - y1) % p)


def affine_mul(k, P, a, p):
    R = None
    while k:
        if k & 1:
            R = affine_add(R, P, a, p)
        P = affine_add(P, P, a, p)
        k >>= 1
    return R


def words(v, n):
    assert 0 <= v < 1 << (64 * n)
    return ", ".join("0x%016x" % ((v >> (64 * i)) & (2**64 - 1)) for i in range(n))


def main(out_cpp, out_h):
    # The curve constants go into a header, so that code can be specialised to them at compile time;
    # the large table goes into its own translation unit.
    out = ["// Generated by crypto/core/ec/gen_constants.py at build time. Do not edit.",
           "// Included by crypto/core/ec/constants.h only.", "", "namespace OVX_LC_NAMESPACE {", ""]
    for name, nid, w, p, a, b, gx, gy, n in CURVES:
        R = 1 << (64 * w)
        if not (probable_prime(p) and probable_prime(n)):
            sys.exit("%s: p or n is not prime" % name)
        if (gy * gy - (gx * gx * gx + a * gx + b)) % p:
            sys.exit("%s: G is not on the curve" % name)
        if affine_mul(n, (gx, gy), a, p) is not None:
            sys.exit("%s: n*G is not infinity" % name)
        mont = lambda v: (v % p) * R % p
        out.append("inline constexpr CurveConstants kCurve_%s = {" % name)
        out.append("    %d, %d," % (nid, w))
        for label, v in (("p", p), ("n", n), ("p_rr", R * R % p), ("n_rr", R * R % n),
                         ("a", mont(a)), ("b", mont(b)), ("gx", mont(gx)), ("gy", mont(gy)),
                         ("one", mont(1))):
            out.append("    {%s},  // %s" % (words(v, w), label))
        out.append("    0x%016xULL, 0x%016xULL," % ((-pow(p, -1, 2**64)) % 2**64,
                                                   (-pow(n, -1, 2**64)) % 2**64))
        out.append("};")
        out.append("")

    out.append("}  // namespace OVX_LC_NAMESPACE")
    with open(out_h, "w") as f:
        f.write("\n".join(out) + "\n")

    out = ["// Generated by crypto/core/ec/gen_constants.py at build time. Do not edit.",
           '#include "crypto/core/ec/constants.h"', "", "namespace OVX_LC_NAMESPACE {", ""]
    # P-256: 37 sub-tables of 64 affine points; entry j of sub-table i is (j + 1) * 2^(7i) * G,
    # X then Y, Montgomery form.
    name, nid, w, p, a, b, gx, gy, n = CURVES[1]
    R = 1 << 256
    out.append("alignas(4096) extern const BN_ULONG kP256BaseTable[37][64][8] = {")
    base = (gx, gy)
    for i in range(37):
        out.append("  {")
        P = base
        for j in range(64):
            x, y = P
            out.append("    {%s, %s}," % (words(x * R % p, 4), words(y * R % p, 4)))
            P = affine_add(P, base, a, p)
        out.append("  },")
        for _ in range(7):
            base = affine_add(base, base, a, p)
    out.append("};")
    out.append("")

    # P-384 and P-521: sub-table t holds k * 2^(20t) * G for k = 1, 3, ..., 31, affine, X then Y, in
    # each method's representation: Montgomery form for P-384, plain values for P-521.
    for index, count, montgomery in ((2, 20, True), (3, 27, False)):
        name, nid, w, p, a, b, gx, gy, n = CURVES[index]
        R = (1 << (64 * w)) if montgomery else 1
        out.append("alignas(64) extern const BN_ULONG k%sBaseTable[%d][16][%d] = {" % (name.upper(), count, 2 * w))
        base = (gx, gy)
        for t in range(count):
            out.append("  {")
            two = affine_add(base, base, a, p)
            P = base
            for k in range(16):
                x, y = P
                out.append("    {%s, %s}," % (words(x * R % p, w), words(y * R % p, w)))
                P = affine_add(P, two, a, p)
            out.append("  },")
            for _ in range(20):
                base = affine_add(base, base, a, p)
        out.append("};")
        out.append("")
    # P-224: two comb tables of 16 points in the method's own representation (plain values in four
    # 56-bit limbs, X, Y, Z with Z = 1). Entry j of the first table is the sum of 2^(56k) * G over
    # the set bits k of j, entry 0 the all-zero point at infinity; the second table holds the same
    # sums of 2^28 times those points.
    name, nid, w, p, a, b, gx, gy, n = CURVES[0]
    limbs = lambda v: ", ".join("0x%014x" % ((v >> (56 * i)) & (2**56 - 1)) for i in range(4))
    out.append("alignas(64) extern const uint64_t kP224CombTable[2][16][3][4] = {")
    for shift in (0, 28):
        out.append("  {")
        for j in range(16):
            P = None
            for k in range(4):
                if j >> k & 1:
                    P = affine_add(P, affine_mul(1 << (56 * k + shift), (gx, gy), a, p), a, p)
            x, y, z = (0, 0, 0) if P is None else (P[0], P[1], 1)
            out.append("    {{%s}, {%s}, {%s}}," % (limbs(x), limbs(y), limbs(z)))
        out.append("  },")
    out.append("};")
    out.append("")
    out.append("}  // namespace OVX_LC_NAMESPACE")
    with open(out_cpp, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
