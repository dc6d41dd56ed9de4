// Surface styles: the rows of text on tapes, a cylinder, a cube, a sphere
// and a tilted wall, some seen in perspective.

// Up to six flat tapes crossing the area, the text running along each; where
// tapes cross, the higher index is on top.
Mapping mapRibbons(Layout f) {
    Mapping m = mappingDefaults(f);
    float tapes = clamp(floor(f.N / 3.0 + 0.5), 2.0, 6.0);
    float width = clamp(f.span * 2.2 / f.N, 0.04, 0.5);
    float letterHeight = width * (1.0 - f.g);
    float hit = -1.0;
    float across = 0.0; // from the tape's centre line, area units
    vec2 along = f.q;   // the pixel in the tape's frame
    for (int i = 5; i >= 0; --i) {
        float fi = float(i);
        if (fi >= tapes) continue;
        float th = -0.9 + 1.1 * fi + f.warp * 0.35 * sin(TAU * f.ph + 1.7 * fi);
        float offset = (fi - (tapes - 1.0) * 0.5) * 0.22 + 0.06 * sin(TAU * f.ph * 2.0 + 2.3 * fi);
        vec2 p = ktRot(-th) * f.q;
        if (abs(p.y - offset) < width * 0.5 + 1.5 / f.areaPx) {
            hit = fi;
            across = p.y - offset;
            along = p;
            break;
        }
    }
    // A one-pixel soft edge along each tape.
    m.valid = hit < 0.0 ? 0.0 : clamp((width * 0.5 - abs(across)) * f.areaPx + 0.5, 0.0, 1.0);
    m.L = vec2(along.x / letterHeight, max(hit, 0.0) + 0.5 - across / width);
    m.LxAlt = m.L.x;
    m.bounded = false;
    m.tape = true;
    m.hueDiv = tapes;
    return m;
}

// The rows wrapped around a vertical cylinder that turns once per phase
// cycle, each row a little further with Twist.
Mapping mapCylinder(Layout f) {
    Mapping m = mappingDefaults(f);
    float R = f.asp * 0.5 * 0.98;
    float s = f.q.x / R;
    m.valid = step(abs(s), 0.999);
    float a = asin(clamp(s, -1.0, 1.0));
    float n = max(1.0, floor(TAU * R / f.hq * f.k / f.P + 0.5));
    float row = floor(m.L.y);
    m.L.x = (a / TAU + f.ph + row * f.twist * 0.04) * n * f.P / f.k;
    m.LxAlt = m.L.x;
    m.shade = 0.25 + 0.75 * cos(a);
    return m;
}

// A ray-traced cube, its faces covered with rows of text.
Mapping mapCube(Layout f) {
    Mapping m = mappingDefaults(f);
    mat3 R = rotY(TAU * f.ph) * rotX(0.55 + (0.25 + f.twist * 0.4) * sin(TAU * f.ph));
    // Origin and direction in the cube's frame (times the transpose of R).
    vec3 o = vec3(0.0, 0.0, -3.4) * R;
    vec3 d = normalize(vec3(f.q, 1.9)) * R;
    float hb = 0.45 * f.span; // half size
    // The epsilon takes each component's sign, so no component of the
    // divisor is 0 (a plain + 1e-6 is, where a component is -1e-6).
    vec3 inv = 1.0 / (d + 0.000001 * vec3(signNonZero(d.x), signNonZero(d.y), signNonZero(d.z)));
    vec3 t0 = (-hb - o) * inv;
    vec3 t1 = (hb - o) * inv;
    vec3 tmn = min(t0, t1);
    vec3 tmx = max(t0, t1);
    float tn = max(tmn.x, max(tmn.y, tmn.z));
    float tf = min(tmx.x, min(tmx.y, tmx.z));
    float hit = step(max(tn, 0.0), tf);
    vec3 p = o + d * tn;
    vec3 normal;
    vec2 face;
    if (tn == tmn.x) {
        normal = vec3(-sign(d.x), 0.0, 0.0);
        face = vec2(p.z * normal.x, p.y);
    } else if (tn == tmn.y) {
        normal = vec3(0.0, -sign(d.y), 0.0);
        face = vec2(p.x, p.z * normal.y);
    } else {
        normal = vec3(0.0, 0.0, -sign(d.z));
        face = vec2(-p.x * normal.z, p.y);
    }
    face /= hb;
    float rowsPerFace = max(2.0, f.N * 0.6);
    float letterHeight = (1.0 - f.g) / rowsPerFace;
    m.L = vec2(face.x * 0.5 / letterHeight, (0.5 - face.y * 0.5) * rowsPerFace);
    m.LxAlt = m.L.x;
    m.bounded = false;
    m.tape = true;
    m.hueDiv = rowsPerFace;
    m.shade = 0.35 + 0.65 * max(dot(R * normal, normalize(vec3(-0.4, 0.6, -0.7))), 0.0);
    // A soft silhouette where the ray only grazes the cube.
    m.valid = hit * clamp((tf - tn) / max(tn * 0.8 / (1.9 * f.areaPx), 0.0001), 0.0, 1.0);
    return m;
}

// A sphere covered with rows from pole to pole, tilted by Twist, spinning
// once per phase cycle.
Mapping mapSphere(Layout f) {
    Mapping m = mappingDefaults(f);
    float R = 0.5 * f.span * 0.96;
    float d2 = dot(f.q, f.q);
    float z = sqrt(max(R * R - d2, 0.0));
    vec3 p = vec3(f.q, z) / R;
    p.yz = ktRot(-f.twist * 0.7) * p.yz;
    p.xz = ktRot(TAU * f.ph) * p.xz;
    float lat = asin(clamp(p.y, -1.0, 1.0));
    float letterHeight = PI * R / f.N * (1.0 - f.g);
    float n = max(2.0, floor(TAU * R / letterHeight * f.k / f.P + 0.5));
    m.L.y = (0.5 - lat / PI) * f.N;
    m.L.x = angleAt(p.x, p.z) / TAU * n * f.P / f.k;
    m.LxAlt = (angleAt(-p.x, -p.z) + PI) / TAU * n * f.P / f.k;
    m.shade = 0.3 + 0.7 * z / R;
    m.valid = clamp((R - sqrt(d2)) * f.areaPx + 0.5, 0.0, 1.0);
    m.bounded = false;
    return m;
}

// A wall of text turned away from the viewer, darker with distance; nothing
// where the ray meets the wall behind the viewer.
Mapping mapTiltPlane(Layout f) {
    Mapping m = mappingDefaults(f);
    float beta = 0.85 + f.warp * 0.35 * sin(TAU * f.ph) + f.twist * 0.3;
    vec3 ray = vec3(f.q, 1.3);
    vec3 normal = vec3(sin(beta), 0.0, -cos(beta));
    vec3 origin = vec3(0.0, 0.0, 1.6);
    float dn = dot(normal, ray);
    float t = dot(normal, origin) / (abs(dn) > 0.00001 ? dn : 0.00001);
    vec3 hitPoint = ray * t;
    float u = dot(hitPoint - origin, vec3(cos(beta), 0.0, sin(beta)));
    m.L = vec2(u / f.hq, (f.span * 0.5 - hitPoint.y) / f.pitch);
    m.LxAlt = m.L.x;
    m.bounded = false;
    m.valid = step(0.0, t);
    m.shade = clamp(3.2 / max(t, 0.001), 0.0, 1.0);
    return m;
}
