package com.tq.tqeng;

// What a ray cast with a result object fills in.
public class TQColliderResult {
    public float m_ray_x, m_ray_y, m_ray_z;
    public float m_origin_x, m_origin_y, m_origin_z;
    public int m_count;
    public float[] m_position = new float[8];
    public int[] m_handles = new int[8];
    public float[] m_normal_x = new float[8];
    public float[] m_normal_y = new float[8];
    public float[] m_normal_z = new float[8];
}
