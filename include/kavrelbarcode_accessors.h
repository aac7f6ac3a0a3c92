/* Property accessors (placeholder until the accessor list is written). */
