#include "TQColliderResult.h"

#include <cstdio>

void TQColliderResult::init(const vec3& origin, const vec3& ray)
{
    m_count = 0;
    m_origin = origin;
    m_ray = ray;
}

void TQColliderResult::add(TQHandle handle, float t, const vec3& normal)
{
    // Strictly greater: a hit at the same distance goes after the ones
    // already stored, so equal hits keep their arrival order.
    int at = 0;
    while (at < m_count && !(m_positions[at] > t)) at++;
    if (at == MAX_HITS) return;
    if (m_count < MAX_HITS) m_count++;
    for (int i = m_count - 1; i > at; i--) {
        m_handles[i] = m_handles[i - 1];
        m_positions[i] = m_positions[i - 1];
        m_normals[i] = m_normals[i - 1];
    }
    m_handles[at] = handle;
    m_positions[at] = t;
    m_normals[at] = normal;
}

void TQColliderResult::debug() const
{
    puts("TQColliderResult:");
    printf("\torigin: ");
    m_origin.debug();
    printf("\tray:    ");
    m_ray.debug();
    printf("\tcount:  %d\n", m_count);
    for (int i = 0; i < m_count; i++) {
        printf("\t%d) handle: %d position: %f normal: ", i, m_handles[i].raw_handle(), (double)m_positions[i]);
        m_normals[i].debug();
    }
}
