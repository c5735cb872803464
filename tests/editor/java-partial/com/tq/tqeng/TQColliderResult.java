package com.tq.tqeng;

// An older shape of the result class, without "m_ray_y" and "m_count": put
// first on the class path, it shows that the ray casts skip the scalars a
// class lacks.
public class TQColliderResult {
    public float m_ray_x, m_ray_z;
    public float m_origin_x, m_origin_y, m_origin_z;
    public float[] m_position = new float[8];
    public int[] m_handles = new int[8];
    public float[] m_normal_x = new float[8];
    public float[] m_normal_y = new float[8];
    public float[] m_normal_z = new float[8];
}
