// The vertex stage of every full-screen pass: the triangle's clip positions
// as given, its texture coordinates passed on.
#ifndef TQ_FULLSCREEN_VERTEX_GLSL
#define TQ_FULLSCREEN_VERTEX_GLSL
in vec3 a_pos;
in vec2 a_uv;
out vec2 v_uv;
void main()
{
    v_uv = a_uv;
    gl_Position = vec4(a_pos, 1.0);
}
#endif
