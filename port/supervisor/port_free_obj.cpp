// Freeing an object that may live in the GC heap or in the port heap.

#include "port/supervisor/port.h"
#include "py/gc.h"

// Supervisor data made while no VM ran sits in the port heap; the same owner may later hold
// an object from a run's GC heap. Freeing asks where the object is rather than trusting
// the owner to know.
void vellox_free_obj(zo_obj_t obj) {
    if (obj == zo_const_none) {
        return;
    }
    if (gc_alloc_possible() && gc_ptr_on_heap(obj)) {
        gc_free(obj);
    } else {
        port_free(obj);
    }
}
